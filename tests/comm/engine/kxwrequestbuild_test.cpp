/*
 * Builds requests in the communication engine and compares their JSON text, push frames, URLs,
 * headers and hosts with fixed expectations. A typical test takes a comm id from GenCommID, stores
 * values under it with the setters, then makes a method of the same id with CallCommand,
 * CallPushMethod or CallMethodWithURL. The id is what joins the values to the method when
 * ctx.build or BuildRequestText produces the text, or BuildRequestHead the URL, headers and host.
 * Values are dropped once a text is built, so a further request takes a new id. The last test
 * needs no engine: it joins queries in a small buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "util/net/kxhttpclient.h"
#include "util/crypto/kxwpassword.h"
#include "util/base/kxwstring.h"

using commtest::EngineContext;
using commtest::sameJson;

namespace {

// The form bit decides how the JSON looks and the transport bit goes with it, so a test picks a
// schema and the matching word together.
constexpr int kDevice = KXWCOMM_PROTOCOL_DEVICE | KXWCOMM_PROTOCOL_HTTP;
constexpr int kCloud = KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS;

// One row of the golden table. Each row runs in an engine context of its own, so no value or
// method carries over to the next.
struct GoldenCase {
    const char* what;
    // Picks both the schema and the protocol word, which have to agree.
    bool cloud;
    // The method number given to CallCommand. In the device rows 1 goes out as get, 2 as set, 3 as
    // add, 4 as delete and 5 as do; the cloud rows pass 0 and take the method name from the comm.
    int kind;
    const char* comm;
    const char* descriptor;
    // Stores the row's values under the given comm id before the method is made. It is left null
    // where the descriptor alone determines the text, as for get and delete.
    std::function<void(KXWCOMMUNICATION*, int)> values;
    const char* expected;
};

}  // namespace

// Request JSON of the device, cloud and flat forms against a golden text per case.
TEST(RequestBuild, GoldenJsonTable) {
    const std::vector<GoldenCase> cases = {
        {"device set of an enum in a group", false, 2, "led", "config ( enabled )",
         [](KXWCOMMUNICATION* c, int id) {
             // The number stored for an enum is the position of its word, not the word itself: 1
             // goes out as "on".
             c->SetIntValueInGroup(id, 1, "enabled", "config", "led");
         },
         R"({"method":"set","led":{"config":{"enabled":"on"}}})"},
        {"device get names a group", false, 1, "led", "config", nullptr,
         R"({"method":"get","led":{"name":["config"]}})"},
        {"device get names a table group under table", false, 1, "led", "config rule", nullptr,
         R"({"method":"get","led":{"name":["config"],"table":["rule"]}})"},
        {"device do of a table whose instance numbers leave a gap: every entry, in their order",
         false, 5, "led", "list ( id )",
         [](KXWCOMMUNICATION* c, int id) {
             // Instance 2 is stored before instance 0 and instance 1 never. The text follows the
             // numbers, so the 5 of instance 0 comes first, the 9 of instance 2 second, and
             // nothing stands for 1.
             c->SetIntValueAt(id, 9, 2, "id", "list", "led");
             c->SetIntValueAt(id, 5, 0, "id", "list", "led");
         },
         R"({"method":"do","led":{"list":[{"id":"5"},{"id":"9"}]}})"},
        {"device delete of table instances", false, 4, "led", "rule : 2 5", nullptr,
         R"({"method":"delete","led":{"name":["rule_2","rule_5"]}})"},
        {"device add of one table instance", false, 3, "led", "rule ( name level )",
         [](KXWCOMMUNICATION* c, int id) {
             // Both values carry instance 3, which makes them one entry and also gives the name
             // "rule_3" in the text.
             c->SetStringValueAt(id, "front", 3, "name", "rule", "led");
             c->SetIntValueAt(id, 4, 3, "level", "rule", "led");
         },
         R"({"method":"add","led":{"table":"rule","name":"rule_3","para":{"name":"front","level":"4"}}})"},
        {"device set of a table instance", false, 2, "led", "rule ( level )",
         [](KXWCOMMUNICATION* c, int id) { c->SetIntValueAt(id, 7, 1, "level", "rule", "led"); },
         R"({"method":"set","led":{"rule_1":{"level":"7"}}})"},
        {"device set of an add-only group leaves it out", false, 3, "led", "config ( enabled )",
         [](KXWCOMMUNICATION* c, int id) {
             // The stored 0 does not reach the text although the descriptor names its key. The
             // check after the build still expects it to be gone from the stored values.
             c->SetIntValueInGroup(id, 0, "enabled", "config", "led");
         },
         R"({"method":"add","led":{}})"},
        {"device do: ints as text, texts percent-encoded, MAC and IP forms", false, 5, "system",
         "level big mac ip note flag",
         [](KXWCOMMUNICATION* c, int id) {
             c->SetIntValue(id, 42, "level", "system");
             // This is 2^53 + 1, which a double cannot hold: passed through one it would become
             // 9007199254740992.
             c->SetLongValue(id, 9007199254740993LL, "big", "system");
             // The six low bytes are written high byte first, two hex digits each, so the leading
             // 0A keeps its zero.
             c->SetLongValue(id, 0x0A1B2C3D4E5FLL, "mac", "system");
             // The address is packed high byte first: C0 A8 01 02 is 192.168.1.2. Its top bit is
             // set, so the int is negative and the engine has to take the bytes as unsigned.
             c->SetIntValue(id, static_cast<int>(0xC0A80102u), "ip", "system");
             // The space must become %20 and the ampersand %26.
             c->SetStringValue(id, "a b&c", "note", "system");
             c->SetIntValue(id, 1, "flag", "system");
         },
         R"({"method":"do","system":{"level":"42","big":"9007199254740993","mac":"0A-1B-2C-3D-4E-5F","ip":"192.168.1.2","note":"a%20b%26c","flag":"on"}})"},
        {"passwordNoCheck goes out as password; array key", false, 2, "system",
         "passwordNoCheck tags",
         [](KXWCOMMUNICATION* c, int id) {
             c->SetStringValue(id, "secret", "passwordNoCheck", "system");
             // The third argument is the place in the array; the two calls fill one key, which
             // goes out as a single JSON array.
             c->SetStringArrayValue(id, "x", 0, "tags", "system");
             c->SetStringArrayValue(id, "y", 1, "tags", "system");
         },
         R"({"method":"set","system":{"password":"secret","tags":["x","y"]}})"},
        {"a JSON-text key is inserted as JSON", false, 2, "system", "raw",
         [](KXWCOMMUNICATION* c, int id) {
             // The text must appear as an object under "raw"; treated as an ordinary string it
             // would be quoted and its braces would be plain characters.
             c->SetStringValue(id, R"({"a":[1,2]})", "raw", "system");
         },
         R"({"method":"set","system":{"raw":{"a":[1,2]}}})"},
        {"device get of a JSON-text key lists its name", false, 1, "system", "raw", nullptr,
         R"({"method":"get","system":{"name":["raw"]}})"},
        {"cloud login: method and params", true, 0, "login", "cloudUserName cloudPassword",
         [](KXWCOMMUNICATION* c, int id) {
             // Unlike the device form, the cloud form does not percent-encode: the "@" here and
             // the space in the password go out as they are.
             c->SetStringValue(id, "ann@example.org", "cloudUserName", "login");
             c->SetStringValue(id, "pw 1", "cloudPassword", "login");
         },
         R"({"method":"login","params":{"cloudUserName":"ann@example.org","cloudPassword":"pw 1"}})"},
        {"cloud pushMsg goes out bare, 64-bit numbers exact", true, 0, "pushMsg", "id error_code",
         [](KXWCOMMUNICATION* c, int id) {
             c->SetLongValue(id, 9007199254740993LL, "id", "pushMsg");
             // A stored zero is a value and is sent, unlike a key for which nothing was stored.
             c->SetIntValue(id, 0, "error_code", "pushMsg");
         },
         R"({"id":9007199254740993,"error_code":0})"},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.what);
        EngineContext ctx(c.cloud ? commtest::engineCloudSchema() : commtest::engineDeviceSchema(),
                          c.cloud ? kCloud : kDevice);
        const int id = KXWCOMMUNICATION::GenCommID();
        // Calling an empty std::function throws, so rows without values must be skipped here.
        if (c.values) {
            c.values(ctx.comm.get(), id);
        }
        // The call returns the id it was given when it accepts the descriptor, which is how the
        // tests check that the method exists before they build it.
        ASSERT_EQ(ctx.comm->CallCommand(c.kind, c.descriptor, 1000, nullptr, c.comm, id), id);
        // A start value that is not 0 makes the check below fail if the build never sets rc.
        int rc = -9;
        const std::string text = ctx.build(id, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(sameJson(text, c.expected));
        // Whatever the descriptor did not name is dropped with the build.
        EXPECT_EQ(ctx.comm->m_requestValues.GetCommIndex(id), -1);
    }
}

// Table groups of the flat form: one object per stored instance; none gives an empty array.
TEST(RequestBuild, TableGroupsOfCloudForm) {
    EngineContext ctx(commtest::engineCloudSchema(), kCloud);
    const int id = KXWCOMMUNICATION::GenCommID();
    // No device is stored under this id, but the descriptor names the table, so the key stays in
    // the text with an empty array.
    ASSERT_EQ(ctx.comm->CallCommand(0, "deviceList", 1000, nullptr, "getDeviceList", id), id);
    EXPECT_TRUE(
        sameJson(ctx.build(id), R"({"method":"getDeviceList","params":{"deviceList":[]}})"));
    // A second id keeps this request apart from the first one in the same context.
    const int id2 = KXWCOMMUNICATION::GenCommID();
    ctx.comm->SetStringValueAt(id2, "d0", 0, "deviceId", "deviceList", "getDeviceList");
    ctx.comm->SetStringValueAt(id2, "d1", 1, "deviceId", "deviceList", "getDeviceList");
    // Counts the instances that hold a deviceId, here 0 and 1. It is asked before the build,
    // because the build drops the values.
    EXPECT_EQ(ctx.comm->CountRequestInstances("deviceId", "deviceList", id2, "getDeviceList"), 2);
    ASSERT_EQ(ctx.comm->CallCommand(0, "deviceList", 1000, nullptr, "getDeviceList", id2), id2);
    EXPECT_TRUE(sameJson(
        ctx.build(id2),
        R"({"method":"getDeviceList","params":{"deviceList":[{"deviceId":"d0"},{"deviceId":"d1"}]}})"));
}

// Push methods get "id" and the 2-byte length; heartbeat is the fixed frame; a combo of cloud
// comms is refused.
TEST(RequestBuild, PushFramesHeartbeatAndRefusedCombo) {
    EngineContext ctx(commtest::engineCloudSchema(), kCloud);
    const int login = KXWCOMMUNICATION::GenCommID();
    ctx.comm->SetStringValue(login, "u", "cloudUserName", "login");
    ASSERT_EQ(ctx.comm->CallPushMethod("cloudUserName", 1000, nullptr, "login", login), login);
    std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE);
    int length = 0;
    // A push method is built into a raw buffer with a length, since its first two bytes are binary
    // and may be zero; the text cannot be handled as a C string from the start.
    ASSERT_EQ(ctx.comm->BuildRequestText(buffer.data(), ctx.method(login), &length), 0);
    // The length is big-endian: bytes 0x01 0x2C would give 256 + 44 = 300. The casts matter where
    // char is signed, because a byte of 0x80 or more would otherwise turn negative and spoil the
    // sum.
    const int framed =
        (static_cast<unsigned char>(buffer[0]) << 8) | static_cast<unsigned char>(buffer[1]);
    // The prefix counts only the JSON, while the returned length also covers the two prefix bytes.
    EXPECT_EQ(length, framed + 2);
    const std::string json(buffer.data() + 2, static_cast<size_t>(framed));
    // The "id" added to the frame is the comm id itself, written as a number after the method and
    // its params.
    EXPECT_TRUE(
        sameJson(json, "{\"method\":\"login\",\"params\":{\"cloudUserName\":\"u\"},\"id\":" +
                           std::to_string(login) + "}"));

    const int beat = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(ctx.comm->CallPushMethod("", 1000, nullptr, "heartbeat", beat), beat);
    ASSERT_EQ(ctx.comm->BuildRequestText(buffer.data(), ctx.method(beat), &length), 0);
    // Two length bytes holding 1 and a single byte of content, with no JSON and no id.
    EXPECT_EQ(length, 3);
    // The explicit size 3 is needed on both sides: the frame starts with a zero byte, and a string
    // made from a plain C text would end there and be empty.
    EXPECT_EQ(std::string(buffer.data(), 3), std::string("\x00\x01\x48", 3));

    const int combo = KXWCOMMUNICATION::GenCommID();
    // Each "[" in the descriptor opens the part of another comm, so the comm argument is null. The
    // call accepts the combo and returns its id; the refusal comes only from the build.
    ASSERT_EQ(
        ctx.comm->CallCommand(0, "[login cloudUserName [logout", 1000, nullptr, nullptr, combo),
        combo);
    // Starts at 0 so that the -1 can only come from the build.
    int rc = 0;
    ctx.build(combo, &rc);
    EXPECT_EQ(rc, -1);
}

// A request text of 64 KiB or more fails the build instead of sending an older text.
TEST(RequestBuild, OversizedTextFails) {
    EngineContext ctx(commtest::engineDeviceSchema(), kDevice);
    std::vector<char> buffer(KXWCOMM_WIRE_BUFFER_SIZE, 'Z');
    // Stands for the text of an earlier request left in a reused buffer.
    std::strcpy(buffer.data(), "previous request");
    const int id = KXWCOMMUNICATION::GenCommID();
    // 1 400 array values of 16 bytes, each 48 once percent-encoded, exceed 64 KiB.
    const std::string value(16, '&');
    // 1400 values of 48 encoded bytes are 67200 bytes, already above 65536 before quotes and
    // commas are added. Each store must succeed, so that the failure below belongs to the build
    // and not to the setters.
    for (int i = 0; i < 1400; ++i) {
        ASSERT_EQ(ctx.comm->SetStringArrayValue(id, value.c_str(), i, "tags", "system"), 0);
    }
    ASSERT_EQ(ctx.comm->CallCommand(2, "tags", 1000, nullptr, "system", id), id);
    EXPECT_EQ(ctx.comm->BuildRequestText(buffer.data(), ctx.method(id)), -1);
    // A caller that sent the buffer in spite of the -1 must not repeat the old request.
    EXPECT_STRNE(buffer.data(), "previous request");
}

// Two outer entries with one and two inner entries: each outer object holds exactly its own.
TEST(RequestBuild, NestedTablesTwoParents) {
    EngineContext ctx(commtest::engineNestedSchema(), KXWCOMM_PROTOCOL_SERVER);
    KXWCOMMUNICATION& c = *ctx.comm;
    const int id = KXWCOMMUNICATION::GenCommID();
    // The instance numbers 0 and 1 given here are the parent numbers that the project setters
    // below refer to.
    c.SetIntValueAt(id, 7, 0, "roleId", "roles", "approve");
    c.SetIntValueAt(id, 8, 1, "roleId", "roles", "approve");
    // Set out of order: the parent, not the order of the calls, picks the entry.
    ASSERT_EQ(c.SetIntValueAtParent(id, 21, 1, 1, "projectId", "projects", "approve"), 0);
    ASSERT_EQ(c.SetIntValueAtParent(id, 10, 0, 0, "projectId", "projects", "approve"), 0);
    ASSERT_EQ(c.SetStringValueAtParent(id, "p10", 0, 0, "projectName", "projects", "approve"), 0);
    ASSERT_EQ(c.SetIntValueAtParent(id, 20, 1, 0, "projectId", "projects", "approve"), 0);
    ASSERT_EQ(c.SetStringValueAtParent(id, "p20", 1, 0, "projectName", "projects", "approve"), 0);
    ASSERT_EQ(c.SetStringValueAtParent(id, "p21", 1, 1, "projectName", "projects", "approve"), 0);
    // Inside the parentheses "projects" is named as a member of the role. That nests the inner
    // table in each role instead of sending it beside "roles".
    ASSERT_EQ(c.CallCommand(0, "roles ( roleId projects )", 1000, nullptr, "approve", id), id);
    EXPECT_TRUE(sameJson(ctx.build(id),
                         R"({"roles":[)"
                         R"({"roleId":7,"projects":[{"projectId":10,"projectName":"p10"}]},)"
                         R"({"roleId":8,"projects":[{"projectId":20,"projectName":"p20"},)"
                         R"({"projectId":21,"projectName":"p21"}]}]})"));
    // Parented values are dropped by the build like the others, under every parent.
    EXPECT_EQ(c.m_requestValues.GetCommIndex(id), -1);
}

// The same values set without parents give the form they always had: every inner value of an
// instance number is the first outer entry's, the later role's overwriting the earlier's. One
// entry goes out per instance number, so the overwritten value adds no empty entry.
TEST(RequestBuild, NestedTablesWithoutParentsAsBefore) {
    EngineContext ctx(commtest::engineNestedSchema(), KXWCOMM_PROTOCOL_SERVER);
    KXWCOMMUNICATION& c = *ctx.comm;
    const int id = KXWCOMMUNICATION::GenCommID();
    c.SetIntValueAt(id, 7, 0, "roleId", "roles", "approve");
    c.SetIntValueAt(id, 8, 1, "roleId", "roles", "approve");
    // Instance 0 is written twice without a parent, so 20 replaces 10; 21 goes to instance 1. Role
    // 7 therefore sends 20 and 21, and role 8 is left with an empty array.
    c.SetIntValueAt(id, 10, 0, "projectId", "projects", "approve");
    c.SetIntValueAt(id, 20, 0, "projectId", "projects", "approve");
    c.SetIntValueAt(id, 21, 1, "projectId", "projects", "approve");
    ASSERT_EQ(c.CallCommand(0, "roles ( roleId projects )", 1000, nullptr, "approve", id), id);
    EXPECT_TRUE(sameJson(ctx.build(id), R"({"roles":[)"
                                        R"({"roleId":7,"projects":[{"projectId":20},)"
                                        R"({"projectId":21}]},)"
                                        R"({"roleId":8,"projects":[]}]})"));
}

// Inner entries are filled from the instance numbers they were stored at, in their order: a
// number left out sends no empty entry and loses none of the entries after it.
TEST(RequestBuild, NestedEntriesKeepTheirInstanceNumbers) {
    EngineContext ctx(commtest::engineNestedSchema(), KXWCOMM_PROTOCOL_SERVER);
    KXWCOMMUNICATION& c = *ctx.comm;
    const int id = KXWCOMMUNICATION::GenCommID();
    c.SetIntValueAt(id, 7, 0, "roleId", "roles", "approve");
    // Instance 3 is stored first and instances 1 and 2 never. Two entries go out, 30 and then 32,
    // instead of four with two empty ones.
    ASSERT_EQ(c.SetIntValueAtParent(id, 32, 0, 3, "projectId", "projects", "approve"), 0);
    ASSERT_EQ(c.SetIntValueAtParent(id, 30, 0, 0, "projectId", "projects", "approve"), 0);
    // Parent 0 and instance 3 again, so the name joins the entry of 32 although 30 was stored in
    // between.
    ASSERT_EQ(c.SetStringValueAtParent(id, "p32", 0, 3, "projectName", "projects", "approve"), 0);
    ASSERT_EQ(c.CallCommand(0, "roles ( roleId projects )", 1000, nullptr, "approve", id), id);
    const std::string text = ctx.build(id);
    EXPECT_TRUE(sameJson(text, R"({"roles":[{"roleId":7,"projects":[)"
                               R"({"projectId":30},{"projectId":32,"projectName":"p32"}]}]})"))
        << text;
}

// A table of named instances that is a member of an object goes out as the plain list of its
// entries in the order of their numbers; one named without any value goes out empty, as a
// table without names does.
TEST(RequestBuild, NamedTableInAnObjectGoesAsAPlainList) {
    // The schema is written out here because the test depends on its shape: "day" and "night" are
    // tables of their own, and the group "apply" has one key for each, which refers to the table
    // by name.
    const std::vector<std::string> lines = {
        "start comm 1 4 4 4",
        "plan 2",
        "end comm",
        "start comm plan",
        "start group day 3 1 1 0",
        "start 3 i 0 1440",
        "end 3 i 0 1440",
        "end group day",
        "start group night 3 1 1 0",
        "start 3 i 0 1440",
        "end group night",
        "start group apply 1 0 0 0",
        "day 1 t day",
        "night 1 t night",
        "end group apply",
        "end comm",
    };
    EngineContext ctx(lines, kDevice);
    KXWCOMMUNICATION& c = *ctx.comm;
    const int id = KXWCOMMUNICATION::GenCommID();
    ASSERT_EQ(c.SetIntValueAt(id, 600, 9, "start", "day", "plan"), 0);
    ASSERT_EQ(c.SetIntValueAt(id, 660, 9, "end", "day", "plan"), 0);
    ASSERT_EQ(c.SetIntValueAt(id, 60, 4, "start", "day", "plan"), 0);
    // A negative instance number is accepted and sorts before the others: instances -1, 4 and 9
    // give the starts 0, 60 and 600. The stored 0 is sent as a value.
    ASSERT_EQ(c.SetIntValueAt(id, 0, -1, "start", "day", "plan"), 0);
    // Nothing is stored for "night", yet the descriptor names it, so it appears as an empty array.
    ASSERT_EQ(c.CallCommand(5, "apply ( day night )", 1000, nullptr, "plan", id), id);
    int rc = -9;
    const std::string text = ctx.build(id, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(sameJson(text, R"({"method":"do","plan":{"apply":{"day":[)"
                               R"({"start":"0"},{"start":"60"},{"start":"600","end":"660"}],)"
                               R"("night":[]}}})"))
        << text;
}

// A list key goes out empty when the descriptor names it, and is left out like any other key
// without a value when only naming its whole group implies it.
TEST(RequestBuild, EmptyListKeysOnlyWhenNamed) {
    // One group with an enum and a list key, so that an unset list and a set ordinary key can be
    // seen side by side.
    const std::vector<std::string> lines = {
        "start comm 1 4 4 8",
        "alarm 2",
        "end comm",
        "start comm alarm",
        "start group info 3 0 0 0",
        "enabled 3 e 2 off on",
        "modes 3 c 0 8 1",
        "end group info",
        "end comm",
    };
    // The rows differ in how the descriptor reaches "modes": by name, by empty parentheses, or by
    // the group's name alone. Only the first sends an empty array; the last row shows that a
    // stored "enabled" goes out while "modes" still stays away.
    const struct {
        const char* descriptor;
        bool storeEnabled;
        const char* expected;
    } rows[] = {
        {"info ( modes )", false, R"({"method":"set","alarm":{"info":{"modes":[]}}})"},
        {"info ( )", false, R"({"method":"set","alarm":{"info":{}}})"},
        {"info", false, R"({"method":"set","alarm":{"info":{}}})"},
        {"info ( )", true, R"({"method":"set","alarm":{"info":{"enabled":"on"}}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.descriptor);
        EngineContext ctx(lines, kDevice);
        const int id = KXWCOMMUNICATION::GenCommID();
        if (row.storeEnabled) {
            ASSERT_EQ(ctx.comm->SetIntValueInGroup(id, 1, "enabled", "info", "alarm"), 0);
        }
        ASSERT_EQ(ctx.comm->CallCommand(2, row.descriptor, 1000, nullptr, "alarm", id), id);
        const std::string text = ctx.build(id);
        EXPECT_TRUE(sameJson(text, row.expected)) << text;
    }
}

// A refused parented value drops every value of the comm id, as the other setters do; a key the
// schema lacks is -1.
TEST(RequestBuild, RefusedParentedValueDropsTheRequest) {
    EngineContext ctx(commtest::engineNestedSchema(), KXWCOMM_PROTOCOL_SERVER);
    KXWCOMMUNICATION& c = *ctx.comm;
    const int id = KXWCOMMUNICATION::GenCommID();
    // Stored with a different setter and outside any table, so the check after the refusal shows
    // that the whole request is dropped and not just the projects.
    ASSERT_EQ(c.SetStringArrayValue(id, "ann", 0, "names", "approve"), 0);
    ASSERT_EQ(c.SetIntValueAtParent(id, 10, 0, 0, "projectId", "projects", "approve"), 0);
    EXPECT_EQ(c.SetStringValueAtParent(id, std::string(33, 'x').c_str(), 0, 0, "projectName",
                                       "projects", "approve"),
              -4);
    // No index is left for the id, so a caller has to store everything again after a refusal.
    EXPECT_EQ(c.m_requestValues.GetCommIndex(id), -1);
    EXPECT_EQ(c.SetIntValueAtParent(id, 1, 0, 0, "noSuchKey", "projects", "approve"), -1);
    // The int setter takes this key, but the long setter refuses it with -5 even for a small value
    // such as 1: the setter has to match the key.
    EXPECT_EQ(c.SetLongValueAtParent(id, 1, 0, 0, "projectId", "projects", "approve"), -5);
    // Named keys and groups without values go out as an empty array and an empty object.
    const int empty = KXWCOMMUNICATION::GenCommID();
    // Both names are in the descriptor and have no value. The array key gives [], and the group
    // gives {} because its unset "name" is left out.
    ASSERT_EQ(c.CallCommand(0, "names filter ( name )", 1000, nullptr, "approve", empty), empty);
    EXPECT_TRUE(sameJson(ctx.build(empty), R"({"names":[],"filter":{}})"));
}

namespace {

// One request head to build. The members are plain pointers, so the strings they point to must
// live as long as the table.
struct UrlCase {
    const char* what;
    int protocol;
    const char* comm;
    // An empty text means no token; the URL then has no token part.
    const char* token;
    const char* urlPath;
    int anonymous;
    const char* expectedUrl;
    std::vector<std::pair<int, std::string>> headers;  // expected among the head's headers
};

std::string headerOf(const KXWRequestHead& head, int index) {
    for (int i = 0; i < head.iHeaderCount; ++i) {
        if (head.aiHeader[i] == index) {
            return head.aszHeader[i];
        }
    }
    return "<none>";
}

}  // namespace

// URL forms and headers by protocol bit, token and comm; a token as long as the token storage
// holds reaches the URL forms and the cookie whole.
TEST(RequestBuild, UrlAndHeaderTable) {
    const int https = KXWCOMM_PROTOCOL_HTTPS;
    const int http = KXWCOMM_PROTOCOL_HTTP;
    // One less than the storage size leaves room for the terminating zero. A buffer on the way
    // that is too small would cut the token and fail the comparison.
    const std::string longToken(KXWCOMM_TOKEN_SIZE - 1, 'k');
    const std::string longStok = "/stok=" + longToken + "/ds";
    const std::string longQuery = "/v1?token=" + longToken;
    // The rows also fix how paths are joined: "v1" gets a leading slash, "/api" does not get a
    // second one, and the comm query_switch appears in the URL as querySwitch.
    const std::vector<UrlCase> cases = {
        {"device with the longest token",
         KXWCOMM_PROTOCOL_DEVICE | http,
         "getDeviceList",
         longToken.c_str(),
         "",
         0,
         longStok.c_str(),
         {}},
        {"cloud query with the longest token",
         KXWCOMM_PROTOCOL_CLOUD | https,
         "getDeviceList",
         longToken.c_str(),
         "v1",
         0,
         longQuery.c_str(),
         {}},
        {"server: the longest cookie",
         KXWCOMM_PROTOCOL_SERVER | https,
         "getDeviceList",
         longToken.c_str(),
         "/api",
         0,
         "/api/getDeviceList",
         {{KXHTTP_COOKIE, longToken}}},
        {"device with token",
         KXWCOMM_PROTOCOL_DEVICE | http,
         "getDeviceList",
         "abc",
         "",
         0,
         "/stok=abc/ds",
         {{KXHTTP_USER_AGENT, "UA-test"},
          {KXHTTP_CONTENT_TYPE, "application/json; charset=UTF-8"},
          {KXHTTP_CONNECTION, "<none>"}}},
        {"device without token",
         KXWCOMM_PROTOCOL_DEVICE | http,
         "getDeviceList",
         "",
         "",
         0,
         "/",
         {}},
        {"login goes to / even with a token",
         KXWCOMM_PROTOCOL_DEVICE | http,
         "login",
         "abc",
         "",
         0,
         "/",
         {}},
        {"cloud token query",
         KXWCOMM_PROTOCOL_CLOUD | https,
         "getDeviceList",
         "t1",
         "v1",
         0,
         "/v1?token=t1",
         {{KXHTTP_CONNECTION, "keep-alive"}}},
        {"cloud feedback",
         KXWCOMM_PROTOCOL_CLOUD | https,
         "sendFeedback",
         "t1",
         "",
         0,
         "/feedback/?token=t1",
         {}},
        {"cloud faq anonymous",
         KXWCOMM_PROTOCOL_CLOUD | https,
         "getFaqListByPage",
         "",
         "",
         1,
         "/feedback",
         {}},
        {"cloud service address",
         KXWCOMM_PROTOCOL_CLOUD | https,
         "requestUrl",
         "t1",
         "",
         0,
         "/ipcservice/?token=t1",
         {}},
        {"server: cookie and referer",
         KXWCOMM_PROTOCOL_SERVER | https,
         "getDeviceList",
         "sess",
         "/api",
         0,
         "/api/getDeviceList",
         {{KXHTTP_COOKIE, "sess"}, {KXHTTP_REFERER, "https://example.test:8443/"}}},
        {"server token login sets the cookie",
         KXWCOMM_PROTOCOL_SERVER | https,
         "login",
         "",
         "",
         0,
         "/login",
         {{KXHTTP_COOKIE, "<none>"}}},
        {"module token",
         KXWCOMM_PROTOCOL_MODULE_TOKEN | https,
         "getDeviceList",
         "t",
         "m",
         0,
         "/m/getDeviceList?token=t",
         {}},
        {"app token header",
         KXWCOMM_PROTOCOL_APP_TOKEN | https,
         "query_switch",
         "t",
         "",
         0,
         "/querySwitch",
         {{KXHTTP_X_TOKEN, "t;tokenType=appToken"}}},
        // The header is longer than a token: it must still carry the whole token.
        {"app token header with the longest token",
         KXWCOMM_PROTOCOL_APP_TOKEN | https,
         "query_switch",
         longToken.c_str(),
         "",
         0,
         "/querySwitch",
         {{KXHTTP_X_TOKEN, longToken + ";tokenType=appToken"}}},
        {"msg alarm",
         KXWCOMM_PROTOCOL_MSG_ALARM | https,
         "getDeviceList",
         "t",
         "",
         0,
         "/msg-alarm/app?token=t",
         {}},
    };
    // Zeroed first, so the settings not filled here are empty texts. It is declared outside the
    // loop and so outlives each context that gets its address.
    KXWCommRequestSettings settings{};
    std::strcpy(settings.szUserAgent, "UA-test");
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The host and port given here come back in the server form's referer.
        EngineContext ctx(commtest::engineCloudSchema(), c.protocol, 0, "example.test", 8443);
        ctx.comm->SetRequestSettings(&settings);
        ctx.comm->SetToken(c.token);
        const int id = KXWCOMMUNICATION::GenCommID();
        ASSERT_EQ(ctx.comm->CallMethodWithURL(0, c.urlPath, "", 1000, nullptr, c.comm, id, "", 0,
                                              c.anonymous),
                  id);
        CommMethod* method = ctx.method(id);
        // A fresh head for each row, so no header of the row before can satisfy a check.
        KXWRequestHead head{};
        ASSERT_EQ(ctx.comm->BuildRequestHead(method, &head), 0);
        EXPECT_STREQ(head.szURL, c.expectedUrl);
        for (const auto& [index, value] : c.headers) {
            EXPECT_EQ(headerOf(head, index), value) << "header " << index;
        }
    }
}

// The signed and security forms sign with SHA-1 (vectors computed beside the test), the extra
// query is appended, and feedback and service comms go to their own hosts.
TEST(RequestBuild, SignedSecurityExtraQueryAndHosts) {
    commtest::FakeClock clock;
    // The signed form puts the current time into the URL, so the clock has to stand still for the
    // signature to be comparable.
    commtest::fakeNowMs() = 1700000000000LL;
    KXWCommRequestSettings settings{};
    std::strcpy(settings.szUserAgent, "UA");
    std::strcpy(settings.szAppSecret, "0123456789abcdef0123456789abcdef01234567");
    // Domain words and feedback hosts belong together by index: word 0 leads to host 0 and word 1
    // to host 1. Host 2 has no word and serves the addresses that match neither.
    std::strcpy(settings.aszFeedbackDomainWord[0], "alpha");
    std::strcpy(settings.aszFeedbackDomainWord[1], "beta");
    std::strcpy(settings.aszFeedbackHost[0], "fb-alpha.test");
    std::strcpy(settings.aszFeedbackHost[1], "fb-beta.test");
    std::strcpy(settings.aszFeedbackHost[2], "fb-other.test");
    std::strcpy(settings.szServiceHost, "svc.test");
    {
        EngineContext ctx(commtest::engineCloudSchema(),
                          KXWCOMM_PROTOCOL_SIGNED | KXWCOMM_PROTOCOL_HTTPS);
        ctx.comm->SetRequestSettings(&settings);
        const int id = KXWCOMMUNICATION::GenCommID();
        // The last argument is the anonymous flag; with it the signed URL is built even though no
        // token is set.
        ASSERT_EQ(ctx.comm->CallMethodWithURL(0, "open", "", 1000, nullptr, "getDeviceList", id, "",
                                              0, 1),
                  id);
        KXWRequestHead head{};
        ASSERT_EQ(ctx.comm->BuildRequestHead(ctx.method(id), &head), 0);
        EXPECT_STREQ(head.szURL,
                     "/open?timespan=1700000000000&signature="
                     "00529123465d244d2b36213cc2abeea76ce13969");
        // Without the anonymous flag and without a token the path is the bare "/".
        const int plain = KXWCOMMUNICATION::GenCommID();
        ASSERT_EQ(ctx.comm->CallCommand(0, "", 1000, nullptr, "getDeviceList", plain), plain);
        ASSERT_EQ(ctx.comm->BuildRequestHead(ctx.method(plain), &head), 0);
        EXPECT_STREQ(head.szURL, "/");
    }
    {
        EngineContext ctx(commtest::engineCloudSchema(),
                          KXWCOMM_PROTOCOL_SECURITY | KXWCOMM_PROTOCOL_HTTPS);
        ctx.comm->SetRequestSettings(&settings);
        ctx.comm->SetToken("tok");
        const int id = KXWCOMMUNICATION::GenCommID();
        // This time differs from the fake clock's 1700000000000, so the URL shows that the
        // security form takes the stored value and not the clock.
        ASSERT_EQ(ctx.comm->SetStringValue(id, "1700000000123", "timespan", "getDeviceList"), 0);
        ASSERT_EQ(ctx.comm->CallCommand(0, "", 1000, nullptr, "getDeviceList", id), id);
        // Set before the head is built. The URL already has a "?", so the extra query follows the
        // signature with "&".
        ASSERT_EQ(ctx.comm->SetExtraQuery("app=1"), 0);
        KXWRequestHead head{};
        ASSERT_EQ(ctx.comm->BuildRequestHead(ctx.method(id), &head), 0);
        EXPECT_STREQ(head.szURL,
                     "/app/security?timespan=1700000000123&signature="
                     "9c6cfa7ac6d0f6474a3ec4ea15c8708e15f2f13d&app=1");
        EXPECT_EQ(headerOf(head, KXHTTP_CONTENT_TYPE), "application/x-www-form-urlencoded");
    }
    // The configured address only chooses among the feedback hosts. With "alpha" in it feedback
    // goes to fb-alpha.test, with "gamma" to the host without a word. The service comm goes to
    // svc.test, and an ordinary comm leaves szHost empty.
    struct HostCase {
        const char* configured;
        const char* comm;
        const char* host;
    };
    const HostCase hosts[] = {
        {"api.alpha.example", "sendFeedback", "fb-alpha.test"},
        {"api.beta.example", "getFaqListByPage", "fb-beta.test"},
        {"api.gamma.example", "sendFeedback", "fb-other.test"},
        {"api.alpha.example", "requestUrl", "svc.test"},
        {"api.alpha.example", "getDeviceList", ""},
    };
    for (const HostCase& c : hosts) {
        SCOPED_TRACE(c.comm);
        EngineContext ctx(commtest::engineCloudSchema(),
                          KXWCOMM_PROTOCOL_CLOUD | KXWCOMM_PROTOCOL_HTTPS, 0, c.configured, 443);
        ctx.comm->SetRequestSettings(&settings);
        const int id = KXWCOMMUNICATION::GenCommID();
        ASSERT_EQ(ctx.comm->CallCommand(0, "", 1000, nullptr, c.comm, id), id);
        KXWRequestHead head{};
        ASSERT_EQ(ctx.comm->BuildRequestHead(ctx.method(id), &head), 0);
        EXPECT_STREQ(head.szHost, c.host);
    }
}

// The query joins with '?' or '&' and is left off when it does not fit.
TEST(RequestBuild, AppendExtraQuery) {
    // Sixteen bytes hold fifteen characters and the terminating zero, which is small enough to
    // reach the limit with the third query.
    char url[16] = "/a";
    EXPECT_EQ(AppendExtraQuery(url, sizeof(url), "x=1"), 0);
    EXPECT_STREQ(url, "/a?x=1");
    // The first call has put a "?" into the URL, so this one joins with "&" and brings it to 10
    // characters.
    EXPECT_EQ(AppendExtraQuery(url, sizeof(url), "y=2"), 0);
    EXPECT_STREQ(url, "/a?x=1&y=2");
    // The separator and six characters would make 17, more than the 15 that fit. The query is
    // refused as a whole, and the URL must stay as it was, with no part of it added.
    EXPECT_EQ(AppendExtraQuery(url, sizeof(url), "zzzz=4"), -1);
    EXPECT_STREQ(url, "/a?x=1&y=2");
    // An empty query is a success that adds nothing, not even a separator.
    EXPECT_EQ(AppendExtraQuery(url, sizeof(url), ""), 0);
    EXPECT_STREQ(url, "/a?x=1&y=2");
}
