/*
 * Checks the server client without a network: a builder call yields a comm id, the fixture shows
 * the request head and body for that id, and a reply text fed in under the same id is read back
 * through the matching reader. A negative id means the request was refused. Token and signed-in
 * flag belong to the client, so most tests make their own and those that share one rely on the
 * order of calls. The last group feeds replies far larger than the record fields to pin down where
 * text is cut and where it is refused.
 */
#include "comm/server/kxwcommhlzorva.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

using commtest::sameJson;
using zorvatest::headerOf;
using zorvatest::OfflineClient;

namespace {

// One row of the builder table: a call and the request it must produce.
struct BuilderCase {
    const char* what;
    // Returns what the builder returns: a comm id of 0 or more, or a negative code.
    std::function<int(KXWCOMMHLZORVA&)> build;
    const char* url;
    // Compared as JSON, not as text.
    const char* body;
    // In milliseconds; getRegionChildren is the only row that waits 15000 instead of 5000.
    int timeout;
};

}  // namespace

// Each builder goes to its method's URL with exactly its keys, and waits its method's timeout.
TEST(ZorvaClient, BuildersUrlBodyAndTimeout) {
    const std::vector<BuilderCase> cases = {
        {"login type 1",
         [](KXWCOMMHLZORVA& c) {
             // Enterprise, app type and terminal id are given on purpose: type 1 must leave them
             // out and send only the name and password.
             return c.Login("alice", "secret1", "ent", "Zorva_Windows", "U-1", 1, nullptr);
         },
         "/vurn/account/v1/app/login", R"({"username":"alice","password":"secret1"})", 5000},
        {"login type 2",
         [](KXWCOMMHLZORVA& c) {
             // The same app type and terminal id do reach the body with type 2, which also moves
             // the request to the v2 path.
             return c.Login("alice", "secret1", nullptr, "Zorva_Windows", "U-1", 2, nullptr);
         },
         "/vurn/account/v2/app/login",
         R"({"username":"alice","password":"secret1","appType":"Zorva_Windows","terminalUUID":"U-1"})",
         5000},
        {"token login", [](KXWCOMMHLZORVA& c) { return c.TokenLogin(nullptr); },
         "/vurn/account/v1/token/login", "{}", 5000},
        {"logout", [](KXWCOMMHLZORVA& c) { return c.Logout(nullptr); }, "/vurn/account/v1/logout",
         "{}", 5000},
        {"current user", [](KXWCOMMHLZORVA& c) { return c.GetCurrentUser(nullptr); },
         "/vurn/account/v1/getCurrentUser", "{}", 5000},
        {"own password",
         [](KXWCOMMHLZORVA& c) {
             // The user name is an argument but not a key of the request, so the body has only the
             // two passwords.
             return c.SetOwnPassword("alice", "oldpass1", "newpass2", nullptr);
         },
         "/vurn/account/v1/setOwnPassword",
         R"({"oldPassword":"oldpass1","newPassword":"newpass2"})", 5000},
        {"own info: phone alone",
         [](KXWCOMMHLZORVA& c) {
             // Null and empty text are treated alike: neither produces a key, so only the phone is
             // sent.
             return c.SetOwnInfo(nullptr, nullptr, "", "13800138000", nullptr);
         },
         "/vurn/account/v1/setOwnInfo", R"({"phone":"13800138000"})", 5000},
        {"own info: all",
         [](KXWCOMMHLZORVA& c) {
             return c.SetOwnInfo("alice", "Alice", "a@example.com", nullptr, nullptr);
         },
         "/vurn/account/v1/setOwnInfo",
         R"({"username":"alice","realName":"Alice","email":"a@example.com"})", 5000},
        {"own info: nothing",
         [](KXWCOMMHLZORVA& c) {
             // With nothing to change the request is still built and sent with an empty object; it
             // is not refused.
             return c.SetOwnInfo(nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         "/vurn/account/v1/setOwnInfo", "{}", 5000},
        {"current project", [](KXWCOMMHLZORVA& c) { return c.SetCurrentProject("p1", nullptr); },
         "/vurn/resource/v1/setCurrentProject", R"({"projectId":"p1"})", 5000},
        {"root projects", [](KXWCOMMHLZORVA& c) { return c.GetRootProjects(nullptr); },
         "/vurn/resource/v1/getRootProjects", "{}", 5000},
        {"project children", [](KXWCOMMHLZORVA& c) { return c.GetProjectChildren("p2", nullptr); },
         "/vurn/resource/v1/getProjectChildren", R"({"projectId":"p2"})", 5000},
        {"add project", [](KXWCOMMHLZORVA& c) { return c.AddProject("Site", "p0", nullptr); },
         "/vurn/resource/v1/addProject", R"({"projectName":"Site","parentId":"p0"})", 5000},
        {"resource info with project",
         [](KXWCOMMHLZORVA& c) { return c.GetAllResourceInfo("p3", 2, nullptr); },
         "/vurn/statistics/v1/getAllResourceInfo", R"({"projectId":"p3","devType":2})", 5000},
        {"resource info without project",
         [](KXWCOMMHLZORVA& c) { return c.GetAllResourceInfo(nullptr, 0, nullptr); },
         "/vurn/statistics/v1/getAllResourceInfo", R"({"devType":0})", 5000},
        {"root regions", [](KXWCOMMHLZORVA& c) { return c.GetRootRegions("p4", 1, nullptr); },
         "/vurn/resource/v1/getRootRegions", R"({"projectId":"p4","sysType":1})", 5000},
        {"region children", [](KXWCOMMHLZORVA& c) { return c.GetRegionChildren(12, nullptr); },
         "/vurn/resource/v1/getRegionChildren", R"({"regionId":12})", 15000},
        {"region statistics with region",
         [](KXWCOMMHLZORVA& c) { return c.GetRegionStatistics("12", 1, nullptr); },
         "/zorva/resource/v1/getRegionStatistics", R"({"regionId":"12","containChildRegion":1})",
         5000},
        {"region statistics without region",
         [](KXWCOMMHLZORVA& c) { return c.GetRegionStatistics(nullptr, 0, nullptr); },
         "/zorva/resource/v1/getRegionStatistics", R"({"containChildRegion":0})", 5000},
        {"root regions with permission",
         [](KXWCOMMHLZORVA& c) {
             return c.GetRootRegionsExcludeEmptyWithPermission("p5", 2, 3, nullptr);
         },
         "/vurn/regionDevice/v1/getRootRegionsExcludeEmptyWithPermission",
         R"({"projectId":"p5","sysType":2,"permissionType":3})", 5000},
        {"region children with permission",
         [](KXWCOMMHLZORVA& c) {
             return c.GetRegionChildrenExcludeEmptyWithPermission(8, 3, nullptr);
         },
         "/vurn/regionDevice/v1/getRegionChildrenExcludeEmptyWithPermission",
         R"({"regionId":8,"permissionType":3})", 5000},
        {"enterprise info", [](KXWCOMMHLZORVA& c) { return c.GetEnterpriseInfo(42, nullptr); },
         "/vurn/resource/v1/getEnterpriseInfo", R"({"enterpriseId":42})", 5000},
        {"enterprise list", [](KXWCOMMHLZORVA& c) { return c.GetEnterpriseList(nullptr); },
         "/vurn/resource/v1/getEnterpriseList", "{}", 5000},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client per row keeps the rows independent, since sign-in and logout change the
        // session that later requests would see.
        OfflineClient offline;
        const int id = c.build(*offline.client);
        // The lookups below need a valid id, so a refused build has to stop the test here.
        ASSERT_GE(id, 0);
        ASSERT_NE(offline.method(id), nullptr);
        EXPECT_EQ(offline.method(id)->iTimeout, c.timeout);
        const KXWRequestHead head = offline.head(id);
        EXPECT_STREQ(head.szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
}

// A user registers with the three required keys and the optional ones that are not empty.
TEST(ZorvaClient, RegisterUserBody) {
    OfflineClient offline;
    // Phone and the other fields not filled below must start out empty, because an optional field
    // with text would add a key to the body.
    KXWZorvaUser_s user;
    std::strcpy(user.username, "bob-2");
    std::strcpy(user.password, "pass-word1");
    std::strcpy(user.realName, "Bob");
    std::strcpy(user.email, "bob@example.com");
    const int id = offline.client->RegisterUser(&user, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_STREQ(offline.head(id).szURL, "/vurn/account/v1/registerUser");
    EXPECT_TRUE(sameJson(offline.body(id),
                         R"({"username":"bob-2","password":"pass-word1","realName":"Bob",)"
                         R"("email":"bob@example.com"})"));
    // A missing record is refused before anything is built.
    EXPECT_EQ(offline.client->RegisterUser(nullptr, nullptr), -1);
}

// Values the schema refuses make the builder return the engine's code and queue nothing.
TEST(ZorvaClient, RefusedValuesSendNothing) {
    struct Case {
        const char* what;
        std::function<int(KXWCOMMHLZORVA&)> build;
        int expected;
    };
    // One character more than the 32 that project ids and project names may have. The lambdas
    // below hold a reference to it, so it must live as long as the table.
    const std::string longName(33, 'n');
    // Within this table -1 stands for a missing or unsupported argument, -2 for a value out of
    // range or with a forbidden character, -3 for too short, -4 for too long and -7 for empty. The
    // empty user name is the exception, because its code is combined with another.
    const std::vector<Case> cases = {
        {"5-character password",
         [](KXWCOMMHLZORVA& c) {
             return c.Login("alice", "abcde", nullptr, nullptr, nullptr, 1, nullptr);
         },
         -3},
        {"blank in the password",
         [](KXWCOMMHLZORVA& c) {
             // Seven characters are long enough, so the blank is the only reason for the refusal.
             return c.Login("alice", "abc def", nullptr, nullptr, nullptr, 1, nullptr);
         },
         -2},
        {"password too long",
         [](KXWCOMMHLZORVA& c) {
             // The temporary string lives until the call returns, so the pointer taken from it
             // stays valid for the builder.
             return c.Login("alice", std::string(33, 'p').c_str(), nullptr, nullptr, nullptr, 1,
                            nullptr);
         },
         -4},
        {"empty user name",
         [](KXWCOMMHLZORVA& c) {
             // In the low byte -7 is 11111001; OR with 4, which is 00000100, gives 11111101, that
             // is -3. A combined code can therefore look like the code of a single short value,
             // and callers can rely only on its sign.
             return c.Login("", "secret1", nullptr, nullptr, nullptr, 1, nullptr);
         },
         -3},  // -7 of the name ORed with the password's strength 4
        {"login type 3",
         [](KXWCOMMHLZORVA& c) {
             // Only types 1 and 2 exist, so the type is refused even though all other arguments
             // are acceptable.
             return c.Login("alice", "secret1", nullptr, "a", "b", 3, nullptr);
         },
         -1},
        {"type 2 without app identity",
         [](KXWCOMMHLZORVA& c) {
             // Type 2 requires the app type as well as the terminal id; the first is null here.
             return c.Login("alice", "secret1", nullptr, nullptr, "b", 2, nullptr);
         },
         -1},
        {"null password",
         [](KXWCOMMHLZORVA& c) {
             return c.Login("alice", nullptr, nullptr, nullptr, nullptr, 1, nullptr);
         },
         -1},
        {"new password too short",
         [](KXWCOMMHLZORVA& c) { return c.SetOwnPassword("alice", "oldpass1", "short", nullptr); },
         -3},
        {"missing old password",
         [](KXWCOMMHLZORVA& c) { return c.SetOwnPassword("alice", nullptr, "newpass2", nullptr); },
         -1},
        {"project id over 32",
         [&](KXWCOMMHLZORVA& c) { return c.GetProjectChildren(longName.c_str(), nullptr); }, -4},
        {"empty project id", [](KXWCOMMHLZORVA& c) { return c.SetCurrentProject("", nullptr); },
         -7},
        {"device type out of range",
         [](KXWCOMMHLZORVA& c) { return c.GetAllResourceInfo("p", 6, nullptr); }, -2},
        {"region id 0", [](KXWCOMMHLZORVA& c) { return c.GetRegionChildren(0, nullptr); }, -2},
        {"statistics flag 2",
         [](KXWCOMMHLZORVA& c) { return c.GetRegionStatistics("1", 2, nullptr); }, -2},
        {"project name over 32",
         [&](KXWCOMMHLZORVA& c) { return c.AddProject(longName.c_str(), "p", nullptr); }, -4},
        {"phone over 11",
         [](KXWCOMMHLZORVA& c) {
             // Twelve digits against a limit of 11.
             return c.SetOwnInfo(nullptr, nullptr, nullptr, "138001380001", nullptr);
         },
         -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        const int rc = c.build(*offline.client);
        EXPECT_LT(rc, 0);
        EXPECT_EQ(rc, c.expected);
        // A sign-in whose name was accepted before its password failed must not stay behind half
        // built, so the engine has to be idle after each row.
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
    }
}

// The session user name is taken from a sign-in only when the name was accepted.
TEST(ZorvaClient, SessionUserNameOnlyWhenAccepted) {
    OfflineClient offline;
    // Starting from an empty text is not enough to prove a write, but here the point is that the
    // refused name does not appear.
    char name[KXWCOMM_TEXT_SIZE] = "";
    ASSERT_LT(offline.client->Login(std::string(33, 'x').c_str(), "secret1", nullptr, nullptr,
                                    nullptr, 1, nullptr),
              0);
    offline.comm()->GetUserName(name);
    EXPECT_STREQ(name, "");
    // The password has 5 characters and is refused, yet the name was accepted first. The session
    // name therefore changes even though no request is sent.
    ASSERT_LT(offline.client->Login("carol", "short", nullptr, nullptr, nullptr, 1, nullptr), 0);
    offline.comm()->GetUserName(name);
    EXPECT_STREQ(name, "carol");
}

// Headers of every request; the cookie goes out only once a token is stored, never on the
// password sign-in, always on the token sign-in; "logout" clears the session at once.
TEST(ZorvaClient, HeadersAndCookieRules) {
    // An address and port of its own make the expected referer, which is built from both, easy to
    // tell from a default.
    OfflineClient offline("10.1.2.3", 8443);
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetRootProjects(nullptr);
    KXWRequestHead head = offline.head(id);
    EXPECT_EQ(headerOf(head, KXHTTP_USER_AGENT), "Quendra_APP");
    EXPECT_EQ(headerOf(head, KXHTTP_CONTENT_TYPE), "application/json; charset=UTF-8");
    EXPECT_EQ(headerOf(head, KXHTTP_CONNECTION), "keep-alive");
    EXPECT_EQ(headerOf(head, KXHTTP_REFERER), "https://10.1.2.3:8443/");
    EXPECT_EQ(headerOf(head, KXHTTP_COOKIE), "<none>");

    // A stored token alone is enough for the cookie; the signed-in flag is not set at this point.
    ASSERT_EQ(c.SetToken("tok-1"), 0);
    id = c.Login("alice", "secret1", nullptr, "app", "uuid", 2, nullptr);
    head = offline.head(id);
    EXPECT_STREQ(head.szURL, "/vurn/account/v2/app/login");
    EXPECT_EQ(headerOf(head, KXHTTP_COOKIE), "<none>");

    id = c.TokenLogin(nullptr);
    head = offline.head(id);
    EXPECT_STREQ(head.szURL, "/vurn/account/v1/token/login");
    EXPECT_EQ(headerOf(head, KXHTTP_COOKIE), "tok-1");

    id = c.GetEnterpriseList(nullptr);
    EXPECT_EQ(headerOf(offline.head(id), KXHTTP_COOKIE), "tok-1");

    // No sign-in reply was received here, so the flag is set by hand to give the logout something
    // to clear.
    c.SetLoggedIn(1);
    id = c.Logout(nullptr);
    // The head must take the token before the logout clears the session. With the opposite order
    // the server would get a logout without the cookie that identifies the session.
    head = offline.head(id);
    EXPECT_EQ(headerOf(head, KXHTTP_COOKIE), "tok-1");  // the logout itself still carries it
    EXPECT_EQ(c.IsLoggedIn(), 0);
    // The start value is not empty, so the empty result proves that GetToken wrote to the buffer.
    char token[KXWCOMM_TOKEN_SIZE] = "x";
    c.GetToken(token);
    EXPECT_STREQ(token, "");
    id = c.GetEnterpriseList(nullptr);
    head = offline.head(id);
    EXPECT_STREQ(head.szURL, "/vurn/resource/v1/getEnterpriseList");
    EXPECT_EQ(headerOf(head, KXHTTP_COOKIE), "<none>");

    // A logout without a stored token still ends the signed-in state when it is sent.
    c.SetLoggedIn(1);
    // Covers the flag separately from the token: the state must end even when there is no cookie
    // to send and nothing to erase.
    head = offline.head(c.Logout(nullptr));
    EXPECT_STREQ(head.szURL, "/vurn/account/v1/logout");
    EXPECT_EQ(c.IsLoggedIn(), 0);
}

// The token never reaches the log, at any level, while requests are built and signed in.
TEST(ZorvaClient, TokenNeverLogged) {
    // The capture and the highest level are in place before the client exists, so messages from
    // its construction are covered too.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    OfflineClient offline;
    offline.comm()->SetLogLevel(4);
    KXWCOMMHLZORVA& c = *offline.client;
    ASSERT_EQ(c.SetToken("SECRET-TOKEN-77"), 0);
    // The braces build all three requests from left to right before the loop starts, so the token
    // is still stored while each is built.
    for (int id : {c.TokenLogin(nullptr), c.GetRootProjects(nullptr), c.Logout(nullptr)}) {
        // Head and body are fetched only to make the engine produce them and write its log lines;
        // their values are not needed.
        offline.head(id);
        offline.body(id);
    }
    // Shows that the log was really active. Without it the two checks below would also pass on an
    // empty log.
    EXPECT_TRUE(log.contains("zorva token login")) << log.text();
    EXPECT_FALSE(log.contains("SECRET-TOKEN-77")) << log.text();
    EXPECT_FALSE(log.contains("secret1"));
}

// Reply forms: the list of a type-4 reply at the top level, the keys of a type-0 reply under
// "result"; a reply without "error_code" counts as 0; server codes resolve to their texts.
TEST(ZorvaClient, ReplyForms) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetRootProjects(nullptr);
    ASSERT_EQ(
        offline.reply(id, R"({"error_code":0,"result":[)"
                          R"({"projectId":"p1","projectName":"One","order":2,"projectLvl":1,)"
                          R"("parentId":"0","hasChildren":1,"createTime":1700000000123,)"
                          R"("isEditable":1,"updateTime":"1700000000999"},)"
                          R"({"projectId":"p2","projectName":"Two","order":3,"projectLvl":1,)"
                          R"("parentId":"0","hasChildren":0,"createTime":5,"isEditable":0}]})"),
        0);
    // The server's code is kept on the method of this comm id, apart from the return value of the
    // reply call.
    EXPECT_EQ(offline.method(id)->iErrorCode, 0);
    KXArrayList<KXWZorvaProject_s> projects;
    EXPECT_EQ(c.OnGetRootProjects(id, &projects), 0);
    // Stops the test on a wrong count, because the entries are dereferenced below.
    ASSERT_EQ(projects.Count(), 2);
    const KXWZorvaProject_s* p = projects.Get(0);
    EXPECT_STREQ(p->szProjectId, "p1");
    EXPECT_STREQ(p->szProjectName, "One");
    EXPECT_EQ(p->iOrder, 2);
    EXPECT_EQ(p->iLevel, 1);
    EXPECT_STREQ(p->szParentId, "0");
    EXPECT_EQ(p->iHasChildren, 1);
    EXPECT_EQ(p->llCreateTime, 1700000000123LL);
    EXPECT_EQ(p->iEditable, 1);
    // The update time arrives as text and is converted. The separate flag lets a reader tell an
    // absent time from a time of 0, as the second project shows.
    EXPECT_EQ(p->iHasUpdateTime, 1);
    EXPECT_EQ(p->llUpdateTime, 1700000000999LL);
    EXPECT_EQ(projects.Get(1)->iHasUpdateTime, 0);
    EXPECT_EQ(projects.Get(1)->llUpdateTime, 0);

    // This reply has a single object under "result" instead of a list, and it is read into a
    // record of the caller.
    id = c.SetCurrentProject("p1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"result":{"projectId":"p1","projectName":"One","order":2,)"
                                R"("projectLvl":1,"parentId":"0","hasChildren":0,"createTime":7,)"
                                R"("isEditable":1}})"),
              0);
    EXPECT_EQ(offline.method(id)->iErrorCode, 0);  // no "error_code": success
    KXWZorvaProject_s current{};
    EXPECT_EQ(c.OnSetCurrentProject(id, &current), 0);
    EXPECT_STREQ(current.szProjectName, "One");
    EXPECT_EQ(current.llCreateTime, 7);
    // A null output is refused with -1 before any key is read.
    EXPECT_EQ(c.OnSetCurrentProject(id, nullptr), -1);

    // A server error is still a well-formed reply: the reply call returns 0 and the negative code
    // appears only on the method.
    id = c.GetRootProjects(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":-80100,"result":null})"), 0);
    EXPECT_EQ(offline.method(id)->iErrorCode, -80100);
    char text[KXWCOMM_MESSAGE_SIZE];
    int level = 0;
    EXPECT_EQ(c.GetErrorMessage(-80100, text, &level), 0);
    EXPECT_STREQ(text, "用户名或密码错误");
    EXPECT_EQ(level, 1);
    // An unknown code returns -1 but still fills the text with the number, so a caller can show
    // the text in either case.
    EXPECT_EQ(c.GetErrorMessage(-424242, text, &level), -1);
    EXPECT_STREQ(text, "未知错误: -424242");
}

// A project without "createTime" or "isEditable" is still placed: the list keeps every other
// project, the reader succeeds, and the missing fields are 0 (not editable). Each row is a
// project list of three whose middle project lacks the keys named.
TEST(ZorvaClient, ProjectListsKeepProjectsWithoutOptionalKeys) {
    // One row names the missing keys, the keys that remain, and the two values the reader must
    // store.
    struct Row {
        const char* missing;
        const char* middle;  // the middle project's keys after its id
        int64_t createTime;
        int32_t editable;
    };
    const Row rows[] = {
        {"createTime", R"("isEditable":1)", 0, 1},
        {"isEditable", R"("createTime":42)", 42, 0},
        {"both", "", 0, 0},
    };
    // The comma is added only when there are further keys; with none, a trailing comma would make
    // the object invalid JSON.
    auto project = [](const std::string& id, const std::string& keys) {
        return R"({"projectId":")" + id + R"(","projectName":"N )" + id +
               R"(","order":1,"projectLvl":1,"parentId":"0","hasChildren":0)" +
               (keys.empty() ? std::string() : "," + keys) + "}";
    };
    for (const Row& row : rows) {
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const std::string full = R"("createTime":7,"isEditable":1)";
        // Complete projects on both sides of the incomplete one show that its defaults neither
        // stop the reader nor shift values into the next entry.
        const std::string reply = R"({"error_code":0,"result":[)" + project("a", full) + "," +
                                  project("b", row.middle) + "," + project("c", full) + "]}";
        // The same reply goes through both project readers, first the root list and then the child
        // list, each with a new request and an empty list.
        for (int children = 0; children < 2; ++children) {
            const int id =
                children ? c.GetProjectChildren("p", nullptr) : c.GetRootProjects(nullptr);
            ASSERT_EQ(offline.reply(id, reply), 0) << row.missing;
            KXArrayList<KXWZorvaProject_s> projects;
            EXPECT_EQ(children ? c.OnGetProjectChildren(id, &projects)
                               : c.OnGetRootProjects(id, &projects),
                      0)
                << row.missing;
            ASSERT_EQ(projects.Count(), 3) << row.missing;
            EXPECT_STREQ(projects.Get(1)->szProjectId, "b");
            EXPECT_EQ(projects.Get(1)->llCreateTime, row.createTime) << row.missing;
            EXPECT_EQ(projects.Get(1)->iEditable, row.editable) << row.missing;
            EXPECT_EQ(projects.Get(2)->llCreateTime, 7);
            EXPECT_EQ(projects.Get(2)->iEditable, 1);
        }
    }
}

// List readers: no entries leaves the list as it was (0); a missing tested key still appends
// the entry with that field zero and makes the result negative; entries are appended after what
// the list held.
TEST(ZorvaClient, ListReaderEdges) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXArrayList<KXWZorvaProject_s> projects;
    // The existing entry marks the start of the list, so the later checks can tell appending from
    // replacing.
    auto* old = new KXWZorvaProject_s();
    std::strcpy(old->szProjectId, "old");
    projects.Add(old);

    int id = c.GetProjectChildren("p1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[]})"), 0);
    EXPECT_EQ(c.OnGetProjectChildren(id, &projects), 0);
    EXPECT_EQ(projects.Count(), 1);

    id = c.GetProjectChildren("p1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"projectId":"c1","projectName":"C",)"
                                R"("projectLvl":2,"parentId":"p1","hasChildren":0,)"
                                R"("createTime":1,"isEditable":1}]})"),
              0);
    // A negative result does not mean that nothing was added: the incomplete entry is in the list,
    // so a caller that gives up on the error still has to deal with it.
    EXPECT_LT(c.OnGetProjectChildren(id, &projects), 0);  // "order" missing
    ASSERT_EQ(projects.Count(), 2);
    EXPECT_STREQ(projects.Get(0)->szProjectId, "old");
    EXPECT_STREQ(projects.Get(1)->szProjectId, "c1");
    EXPECT_EQ(projects.Get(1)->iOrder, 0);
    EXPECT_EQ(c.OnGetProjectChildren(id, nullptr), -1);

    // Regions: the media server is optional; its absence does not fail the read.
    id = c.GetRootRegions("p1", 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"regionId":4,"regionName":"North",)"
                                R"("order":1,"regionLevel":1,"sysType":1,"parentId":0,)"
                                R"("projectId":"p1","hasChildren":1,"updateTime":"42"},)"
                                R"({"regionId":5,"regionName":"South","order":2,"regionLevel":1,)"
                                R"("sysType":1,"parentId":0,"projectId":"p1","hasChildren":0,)"
                                R"("mediaServerId":9,"mediaServerName":"ms",)"
                                R"("mediaServerIpAddr":"10.0.0.9"}]})"),
              0);
    KXArrayList<KXWZorvaRegion_s> regions;
    // The first region has no media server and the second has one, and the read succeeds for both.
    // Only keys that are tested can turn the result negative.
    EXPECT_EQ(c.OnGetRootRegions(id, &regions), 0);
    ASSERT_EQ(regions.Count(), 2);
    EXPECT_EQ(regions.Get(0)->iRegionId, 4);
    EXPECT_STREQ(regions.Get(0)->szRegionName, "North");
    EXPECT_EQ(regions.Get(0)->iHasUpdateTime, 1);
    EXPECT_EQ(regions.Get(0)->llUpdateTime, 42);
    EXPECT_EQ(regions.Get(0)->iMediaServerId, 0);
    EXPECT_EQ(regions.Get(1)->iMediaServerId, 9);
    EXPECT_STREQ(regions.Get(1)->szMediaServerIpAddr, "10.0.0.9");
    EXPECT_STREQ(regions.Get(1)->szProjectId, "p1");
    EXPECT_EQ(regions.Get(1)->iHasChildren, 0);

    // The permission variants do not read the media server.
    id = c.GetRegionChildrenExcludeEmptyWithPermission(4, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[{"regionId":6,"regionName":"Sub",)"
                                R"("order":1,"regionLevel":2,"sysType":1,"parentId":4,)"
                                R"("projectId":"p1","hasChildren":0,"mediaServerId":9}]})"),
              0);
    KXArrayList<KXWZorvaRegion_s> children;
    // The reply contains a media server id of 9 on purpose. The 0 checked below can then only come
    // from the reader ignoring it.
    EXPECT_EQ(c.OnGetRegionChildrenExcludeEmptyWithPermission(id, &children), 0);
    ASSERT_EQ(children.Count(), 1);
    EXPECT_EQ(children.Get(0)->iParentId, 4);
    EXPECT_EQ(children.Get(0)->iMediaServerId, 0);
}

// Enterprises: the info record, and the list that is cleared before each reply is appended.
TEST(ZorvaClient, Enterprises) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetEnterpriseInfo(3, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"enterpriseId":3,)"
                                R"("enterpriseCode":"E3","enterpriseName":"Three",)"
                                R"("rootProjectId":"r3","rootProjectName":"Root",)"
                                R"("pictureUrl":"https://x/y.png"}})"),
              0);
    KXWZorvaEnterprise_s info{};
    // The reply has no "owner" key and the read still succeeds, so this reader does not test for
    // it.
    EXPECT_EQ(c.OnGetEnterpriseInfo(id, &info), 0);
    EXPECT_EQ(info.iEnterpriseId, 3);
    EXPECT_STREQ(info.szEnterpriseCode, "E3");
    EXPECT_STREQ(info.szRootProjectName, "Root");
    EXPECT_STREQ(info.szPictureUrl, "https://x/y.png");
    EXPECT_EQ(c.OnGetEnterpriseInfo(id, nullptr), -1);

    KXArrayList<KXWZorvaEnterprise_s> list;
    // Two entries in the first reply and one in the second: with clearing 1 remains, without it
    // there would be 3.
    const char* replies[] = {
        R"({"error_code":0,"result":[{"enterpriseId":1,"enterpriseCode":"A","enterpriseName":"a",)"
        R"("rootProjectId":"","rootProjectName":"","pictureUrl":"","owner":1},)"
        R"({"enterpriseId":2,"enterpriseCode":"B","enterpriseName":"b","rootProjectId":"",)"
        R"("rootProjectName":"","pictureUrl":"","owner":0}]})",
        R"({"error_code":0,"result":[{"enterpriseId":7,"enterpriseCode":"G","enterpriseName":"g",)"
        R"("rootProjectId":"r7","rootProjectName":"R","pictureUrl":"u","owner":1}]})",
    };
    for (const char* text : replies) {
        id = c.GetEnterpriseList(nullptr);
        ASSERT_EQ(offline.reply(id, text), 0);
        EXPECT_EQ(c.OnGetEnterpriseList(id, &list), 0);
    }
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Get(0)->iEnterpriseId, 7);
    EXPECT_EQ(list.Get(0)->iOwner, 1);
    id = c.GetEnterpriseList(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[]})"), 0);
    // An empty reply also clears this list. The project readers behave differently and leave their
    // list as it was when no entries arrive.
    EXPECT_EQ(c.OnGetEnterpriseList(id, &list), 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(c.OnGetEnterpriseList(id, nullptr), -1);
}

// Counters: each output given is read (and tested), the others are left alone.
TEST(ZorvaClient, Statistics) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetAllResourceInfo("p1", 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"devNum":10,"offlineNum":3,)"
                                R"("abnormalNum":1}})"),
              0);
    // The counters start at -1, a value the reply does not contain, so an output that was skipped
    // would show.
    int32_t devices = -1;
    int32_t offlineCount = -1;
    int32_t abnormal = -1;
    EXPECT_EQ(c.OnGetAllResourceInfo(id, &devices, &offlineCount, &abnormal), 0);
    EXPECT_EQ(devices, 10);
    EXPECT_EQ(offlineCount, 3);
    EXPECT_EQ(abnormal, 1);

    id = c.GetAllResourceInfo(nullptr, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"devNum":4}})"), 0);
    devices = -1;
    // The reply lacks the other two counters, but null outputs are not looked up and so cannot
    // make the read fail.
    EXPECT_EQ(c.OnGetAllResourceInfo(id, &devices, nullptr, nullptr), 0);
    EXPECT_EQ(devices, 4);

    id = c.GetAllResourceInfo(nullptr, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"devNum":4}})"), 0);
    // Here the missing counter is asked for. The result is negative and the variable keeps its -5,
    // so a caller must not use the output after an error.
    abnormal = -5;
    EXPECT_LT(c.OnGetAllResourceInfo(id, nullptr, nullptr, &abnormal), 0);
    EXPECT_EQ(abnormal, -5);

    id = c.GetRegionStatistics("3", 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"totalMonitorNum":8,)"
                                R"("onlineMonitorNum":6}})"),
              0);
    int32_t total = 0;
    int32_t online = 0;
    EXPECT_EQ(c.OnGetRegionStatistics(id, &total, &online), 0);
    EXPECT_EQ(total, 8);
    EXPECT_EQ(online, 6);
    id = c.GetRegionStatistics(nullptr, 0, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"totalMonitorNum":2}})"), 0);
    // The online count is missing from this reply; passing null for it keeps the read successful.
    EXPECT_EQ(c.OnGetRegionStatistics(id, &total, nullptr), 0);
    EXPECT_EQ(total, 2);
}

// The signed-in user: absent mail and phone are empty, absent expiry and preview time are -1,
// the authority time is taken from its text, roles replace the old ones; a reply without roles
// keeps the old array with a count of 0.
TEST(ZorvaClient, CurrentUser) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    KXWZorvaUser_s user;
    // Old text in the record shows that an absent mail address is cleared instead of being left
    // over from the last user.
    std::strcpy(user.email, "stale@example.com");
    int id = c.GetCurrentUser(nullptr);
    // Taken before the reply so that the expiry time, which is counted from the clock, can be
    // bracketed.
    const int64_t before = KXWTime();
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"userId":7,"username":"alice",)"
                                R"("realName":"Alice","phone":"13800138000","description":"d",)"
                                R"("status":1,"expireTime":99,"createTime":11,"lastLoginTime":12,)"
                                R"("loginTimes":5,"sysDefault":0,"expired":true,)"
                                R"("sessionExpireTime":600,"previewAllowTime":30,)"
                                R"("authorityUpdateTime":"1700000000000",)"
                                R"("roleInfo":[{"roleId":1,"roleName":"admin"},)"
                                R"({"roleId":2,"roleName":"viewer"}]}})"),
              0);
    // The record comes first and the comm id last, the reverse of the order used by the list
    // readers.
    EXPECT_EQ(c.OnGetCurrentUser(&user, id), 0);
    EXPECT_EQ(user.userId, 7);
    EXPECT_STREQ(user.username, "alice");
    EXPECT_STREQ(user.email, "");
    EXPECT_STREQ(user.phone, "13800138000");
    EXPECT_EQ(user.expired, 1);
    EXPECT_EQ(user.expireTime, 99);
    EXPECT_EQ(user.loginTimes, 5);
    // The reply gives a duration of 600, and the record holds a point in time. It must lie between
    // the time before the reply plus 600 and the time now plus 600, whichever moment the reader
    // used.
    EXPECT_GE(user.sessionExpireAt, before + 600);
    EXPECT_LE(user.sessionExpireAt, KXWTime() + 600);
    EXPECT_EQ(user.previewAllowTime, 30);
    EXPECT_EQ(user.hasAuthorityUpdateTime, 1);
    EXPECT_EQ(user.authorityUpdateTime, 1700000000000LL);
    // The count is asserted first because roles[1] is read right after it.
    ASSERT_EQ(user.roleCount, 2);
    EXPECT_EQ(user.roles[1].roleId, 2);
    EXPECT_STREQ(user.roles[1].roleName, "viewer");
    // Remembered to show below that a reply without roles keeps this same array.
    const KXWZorvaRole_s* oldRoles = user.roles;

    id = c.GetCurrentUser(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"userId":7,"username":"alice",)"
                                R"("realName":"Alice","description":"d","status":1,)"
                                R"("expireTime":99,"createTime":11,"lastLoginTime":12,)"
                                R"("loginTimes":6,"sysDefault":0,"expired":false}})"),
              0);
    // The missing mail address did not fail the first read, but the missing phone fails this one.
    // The remaining fields are filled in all the same.
    EXPECT_LT(c.OnGetCurrentUser(&user, id), 0);  // "phone" is tested
    EXPECT_STREQ(user.phone, "");
    EXPECT_EQ(user.expired, 0);
    // Without a duration in the reply there is no expiry time, and -1 marks that; a 0 would be a
    // point in time long past.
    EXPECT_EQ(user.sessionExpireAt, -1);
    EXPECT_EQ(user.previewAllowTime, -1);
    EXPECT_EQ(user.hasAuthorityUpdateTime, 0);
    EXPECT_EQ(user.roleCount, 0);
    // The array survives with a count of 0, so code that walks the roles must go by roleCount and
    // not by whether the pointer is set.
    EXPECT_EQ(user.roles, oldRoles);
    EXPECT_EQ(c.OnGetCurrentUser(nullptr, id), -1);
}

// The sign-in reply: its lock-out values under "result"; an error clears the signed-in flag,
// and an accepted sign-in without a session cookie does not set it.
TEST(ZorvaClient, LoginReply) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.Login("alice", "secret1", nullptr, nullptr, nullptr, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":-80100,"result":{"remainInputTimes":4,)"
                                R"("remainLockTime":120000,"statusCode":2,"clientLimit":5}})"),
              0);
    EXPECT_EQ(c.IsLoggedIn(), 0);
    int32_t remain = 0;
    int64_t lockTime = 0;
    int32_t status = 0;
    int32_t limit = 0;
    // The lock-out values can be read although the sign-in failed, which is when a caller needs
    // them to tell the user about remaining attempts.
    EXPECT_EQ(c.OnLogin(&remain, &lockTime, &status, &limit, id), 0);
    EXPECT_EQ(remain, 4);
    EXPECT_EQ(lockTime, 120000);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(limit, 5);
    // Unlike the counters, these outputs are all required; a single null is refused.
    EXPECT_EQ(c.OnLogin(&remain, nullptr, &status, &limit, id), -1);

    id = c.Login("alice", "secret1", nullptr, nullptr, nullptr, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"remainInputTimes":5}})"), 0);
    // Without an HTTP reply there is no session cookie, so no session either.
    EXPECT_EQ(c.IsLoggedIn(), 0);
    // Three of the four keys are missing, so the result is negative, yet the one that was present
    // has been stored.
    EXPECT_LT(c.OnLogin(&remain, &lockTime, &status, &limit, id), 0);
    EXPECT_EQ(remain, 5);

    int32_t value = 0;
    id = c.Login("alice", "secret1", nullptr, nullptr, nullptr, 1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"statusCode":3}})"), 0);
    // Reads a single key by its name together with the comm id and the method name, without the
    // typed reader.
    EXPECT_EQ(c.GetResponseInt(&value, "statusCode", id, "login"), 0);
    EXPECT_EQ(value, 3);
    // A caller that needs the value more than once has to keep it from the first read.
    EXPECT_LT(c.GetResponseInt(&value, "statusCode", id, "login"), 0);  // read once
}

namespace {

// Longer than any text field of the records checked below, the largest of which keeps 128
// characters.
const std::string kHuge(5000, 'h');

// Builds text of a character that takes 3 bytes in UTF-8, so 100 characters are 300 bytes and a
// byte limit can fall inside one.
std::string hanText(int characters) {
    std::string s;
    for (int i = 0; i < characters; ++i) {
        s += "区";
    }
    return s;
}

}  // namespace

// Oversized project replies: 300 entries of texts far over their fields are cut to the field
// (never inside a character) and NUL-terminated; a time text too long for its buffer is no
// time. The sanitizer build checks that nothing is written past a record.
TEST(ZorvaClientOversized, ProjectReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    std::string list = R"({"error_code":0,"result":[)";
    for (int i = 0; i < 300; ++i) {
        // The comma goes in front of each entry but the first, which keeps the list valid JSON.
        list += std::string(i ? "," : "") + R"({"projectId":")" + kHuge + R"(","projectName":")" +
                hanText(100) + R"(","order":1,"projectLvl":1,"parentId":")" + kHuge +
                R"(","hasChildren":1,"createTime":1,"isEditable":1,"updateTime":")" + kHuge +
                R"("})";
    }
    list += "]}";
    int id = c.GetRootProjects(nullptr);
    ASSERT_EQ(offline.reply(id, list), 0);
    KXArrayList<KXWZorvaProject_s> projects;
    // Text that is cut does not count as an error for this reader, and neither does the unusable
    // update time.
    EXPECT_EQ(c.OnGetRootProjects(id, &projects), 0);
    ASSERT_EQ(projects.Count(), 300);
    for (int i = 0; i < projects.Count(); ++i) {
        const KXWZorvaProject_s* p = projects.Get(i);
        // A 64-byte field holds 63 characters and the NUL.
        ASSERT_EQ(std::strlen(p->szProjectId), 63u);
        ASSERT_EQ(std::strlen(p->szParentId), 63u);
        // The field has 127 usable bytes. A 43rd character would need 129, so the cut falls back
        // to 42 * 3 = 126.
        ASSERT_EQ(std::strlen(p->szProjectName), 126u);  // 42 whole characters of 3 bytes
        ASSERT_EQ(p->iHasUpdateTime, 0);
    }
    id = c.SetCurrentProject("p", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"result":{"projectId":")" + kHuge + R"(","projectName":")" +
                                    kHuge + R"("}})"),
              0);
    KXWZorvaProject_s current{};
    // Negative because the reply has only the id and name, not because the name is long. The name
    // is still stored, and as single-byte text it fills all 127 places.
    EXPECT_LT(c.OnSetCurrentProject(id, &current), 0);
    EXPECT_EQ(std::strlen(current.szProjectName), 127u);
}

// Oversized region replies: names, addresses and project ids cut to their fields.
TEST(ZorvaClientOversized, RegionReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    std::string regions = R"({"error_code":0,"result":[)";
    for (int i = 0; i < 50; ++i) {
        // The entries have no media server id and no update time, which the reader accepts, so the
        // success below is not disturbed by missing keys.
        regions += std::string(i ? "," : "") + R"({"regionId":1,"regionName":")" + kHuge +
                   R"(","order":1,"regionLevel":1,"sysType":1,"parentId":1,"projectId":")" + kHuge +
                   R"(","hasChildren":0,"mediaServerName":")" + kHuge +
                   R"(","mediaServerIpAddr":")" + kHuge + R"("})";
    }
    regions += "]}";
    int id = c.GetRegionChildren(3, nullptr);
    ASSERT_EQ(offline.reply(id, regions), 0);
    KXArrayList<KXWZorvaRegion_s> regionList;
    EXPECT_EQ(c.OnGetRegionChildren(id, &regionList), 0);
    ASSERT_EQ(regionList.Count(), 50);
    // The last entry is checked because it shows that cutting worked through the whole list.
    EXPECT_EQ(std::strlen(regionList.Get(49)->szRegionName), 127u);
    EXPECT_EQ(std::strlen(regionList.Get(49)->szMediaServerName), 127u);
    EXPECT_EQ(std::strlen(regionList.Get(49)->szMediaServerIpAddr), 127u);
    EXPECT_EQ(std::strlen(regionList.Get(49)->szProjectId), 63u);
}

// Oversized enterprise replies: 128 characters of a code into a 64-byte field are cut; a text
// longer than the schema allows is refused, the field stays empty and the read counts as failed.
TEST(ZorvaClientOversized, EnterpriseReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // Code, root project id and picture address are longer than their fields but get through and
    // are cut. The name of 5000 characters exceeds what is accepted at all, and it alone makes the
    // read fail.
    const std::string entry = R"({"enterpriseId":1,"enterpriseCode":")" + std::string(128, 'c') +
                              R"(","enterpriseName":")" + kHuge + R"(","rootProjectId":")" +
                              std::string(128, 'r') + R"(","rootProjectName":"n","pictureUrl":")" +
                              std::string(256, 'u') + R"(","owner":1})";
    int id = c.GetEnterpriseInfo(1, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":)" + entry + "}"), 0);
    KXWZorvaEnterprise_s enterprise{};
    EXPECT_LT(c.OnGetEnterpriseInfo(id, &enterprise), 0);
    EXPECT_EQ(std::strlen(enterprise.szEnterpriseCode), 63u);
    // A refused text leaves an empty field, not a shortened one, so an over-long name cannot pass
    // for a real one.
    EXPECT_STREQ(enterprise.szEnterpriseName, "");
    EXPECT_EQ(std::strlen(enterprise.szRootProjectId), 63u);
    EXPECT_EQ(std::strlen(enterprise.szPictureUrl), 127u);

    std::string list = R"({"error_code":0,"result":[)";
    for (int i = 0; i < 200; ++i) {
        list += std::string(i ? "," : "") + entry;
    }
    list += "]}";
    id = c.GetEnterpriseList(nullptr);
    ASSERT_EQ(offline.reply(id, list), 0);
    KXArrayList<KXWZorvaEnterprise_s> enterprises;
    // One refused field per entry makes the whole read negative, but all 200 entries are still
    // appended.
    EXPECT_LT(c.OnGetEnterpriseList(id, &enterprises), 0);
    ASSERT_EQ(enterprises.Count(), 200);
    EXPECT_EQ(std::strlen(enterprises.Get(199)->szPictureUrl), 127u);
    // The owner flag follows the oversized texts in each entry, so its correct value shows that
    // they did not upset the fields after them.
    EXPECT_EQ(enterprises.Get(199)->iOwner, 1);
}

// Oversized account replies: 2000 roles, texts at and over their schema limits, values of the
// wrong JSON kind; the phone fills its 12-byte field exactly.
TEST(ZorvaClientOversized, AccountReaders) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // User name and description fit and are kept whole, while the real name and the time text are
    // far too long.
    std::string user = R"({"error_code":0,"result":{"userId":1,"username":")" +
                       std::string(32, 'u') + R"(","phone":"12345678901","description":")" +
                       std::string(128, 'd') + R"(","realName":")" + kHuge +
                       R"(","authorityUpdateTime":")" + kHuge + R"(","roleInfo":[)";
    for (int i = 0; i < 2000; ++i) {
        // The role id equals its position, which lets the check below tell which roles were kept.
        user += std::string(i ? "," : "") + R"({"roleId":)" + std::to_string(i) +
                R"(,"roleName":")" + std::string(128, 'r') + R"("})";
    }
    user += "]}}";
    int id = c.GetCurrentUser(nullptr);
    ASSERT_EQ(offline.reply(id, user), 0);
    KXWZorvaUser_s account;
    c.OnGetCurrentUser(&account, id);
    EXPECT_EQ(std::strlen(account.username), 32u);
    // Eleven characters and the NUL use the field completely, so a limit one higher would write
    // past it.
    EXPECT_EQ(std::strlen(account.phone), 11u);
    EXPECT_EQ(std::strlen(account.description), 128u);
    EXPECT_STREQ(account.realName, "");
    // A time text that is too long is treated as absent, not as a shortened number.
    EXPECT_EQ(account.hasAuthorityUpdateTime, 0);
    // The record keeps the first roles up to its limit.
    ASSERT_EQ(account.roleCount, KXWZORVA_MAX_ROLES);
    // The last kept role has the id limit - 1, so the roles kept are the first ones in order.
    EXPECT_EQ(account.roles[KXWZORVA_MAX_ROLES - 1].roleId, KXWZORVA_MAX_ROLES - 1);
    EXPECT_EQ(std::strlen(account.roles[KXWZORVA_MAX_ROLES - 1].roleName), 128u);

    id = c.Login("alice", "secret1", nullptr, nullptr, nullptr, 1, nullptr);
    // 99999999999 is beyond the 2147483647 a 32-bit integer can hold; the others are a text, an
    // array and an object where numbers belong.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"remainInputTimes":99999999999,)"
                                R"("remainLockTime":"x","statusCode":[1,2],"clientLimit":{}}})"),
              0);
    int32_t remain = 0;
    int64_t lockTime = 0;
    int32_t status = 0;
    int32_t limit = 0;
    c.OnLogin(&remain, &lockTime, &status, &limit, id);
    // An array or an object in place of a number gives no value, and both outputs are 0 after the
    // call.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(limit, 0);
}
