/*
 * Runs the server client over real HTTPS connections against a scripted local peer that records
 * what it receives. A test scripts the replies, sends requests through the client, waits for each
 * result message with finish(), and then compares the peer's recorded requests with the expected
 * paths, cookies and bodies. Because each request is finished before the next is sent, the record
 * has the sending order and can be read by index. Session token, signed-in flag and certificate
 * pins carry over from one request to the next, so the order of the steps within a test matters.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/engine/commschematext.h"
#include "comm/engine/engine_fixture.h"
#include "comm/engine/exec_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"
#include "peers/process.h"
#include "peers/servers.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "util/net/kxsslcontextstore.h"
#include "util/base/kxwlog.h"
#include "util/queue/kxwmsgqueue.h"

using commtest::sameJson;

using namespace zorvapeer;

// Every path form reaches the server as the URL rule gives it, with exactly the headers of a
// management request.
TEST(ZorvaServerPeer, UrlTableAndHeaders) {
    // Certificates and a running peer are preconditions, so a failure in either ends the test
    // before a client is made.
    ASSERT_TRUE(certs().made);
    ServerPeer peer({});
    ASSERT_TRUE(peer.started());
    Client c(peer.port(), {"loginHistory", "queryAlarmLog"});
    KXWCOMMHLZORVA& z = *c.client;
    struct Case {
        const char* method;
        const char* module;
        int version;
        int app;
        int product;
        const char* path;
        int error;  // the peer's sign-in replies carry no cookie: no session
    };
    // A plain module gets its version appended, as in account with 1 giving account/v1. A module
    // that already contains a version, or a method that starts with one, is not given a second:
    // playback with v3/searchVideo stays playback/v3/searchVideo. The app flag adds /app after the
    // version, and the product flag changes the prefix from /vurn to /zorva.
    const Case cases[] = {
        {"login", "account/v2/app", 2, 0, 0, "/vurn/account/v2/app/login", KXWCOMM_ERROR_NO_TOKEN},
        {"login", "account/v1/token", 1, 0, 0, "/vurn/account/v1/token/login",
         KXWCOMM_ERROR_NO_TOKEN},
        {"v3/searchVideo", "playback", 3, 0, 0, "/vurn/playback/v3/searchVideo", 0},
        {"getRegionStatistics", "resource", 1, 0, 1, "/zorva/resource/v1/getRegionStatistics", 0},
        {"queryAlarmLog", "logManager", 1, 1, 0, "/vurn/logManager/v1/app/queryAlarmLog", 0},
        {"loginHistory", "account", 1, 0, 0, "/vurn/account/v1/loginHistory", 0},
        {"getRootProjects", "resource", 1, 0, 0, "/vurn/resource/v1/getRootProjects", 0},
    };
    for (const Case& k : cases) {
        // Waiting for each result inside the loop fixes the arrival order, which the comparison by
        // index below depends on.
        const int id = z.SendRequest("", 5000, &c.queue, k.method, k.module, k.version,
                                     KXWCOMMUNICATION::GenCommID(), k.app, k.product);
        EXPECT_EQ(c.finish(id).iParam0, k.error) << k.path;
    }
    const std::vector<Seen> seen = peer.requests();
    // This has to be an assertion that stops the test, because the loop below uses the index of a
    // recorded request to address the table.
    ASSERT_EQ(seen.size(), std::size(cases));
    const std::string referer = "https://127.0.0.1:" + std::to_string(peer.port()) + "/";
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(seen[i].path, cases[i].path);
        EXPECT_EQ(seen[i].agent, "Quendra_APP");
        EXPECT_EQ(seen[i].contentType, "application/json; charset=UTF-8");
        EXPECT_EQ(seen[i].connection, "keep-alive");
        EXPECT_EQ(seen[i].referer, referer);
        EXPECT_FALSE(seen[i].cookie.has_value());
        EXPECT_TRUE(sameJson(seen[i].body, "{}"));
    }
}

// Sign-in and session: no cookie before sign-in nor on the password sign-in (even with a token
// stored), the token from "Set-Cookie" up to its ';' is sent on later requests, "logout" clears
// it at once even when its reply fails, the token sign-in carries the saved token and posts an
// empty body; a server error resolves to its text; refused values send nothing.
TEST(ZorvaServerPeer, SignInAndCookies) {
    ASSERT_TRUE(certs().made);
    // Paths without an entry, such as getRootProjects, still finish with error 0 here. The logout
    // entry drops the connection instead of replying, which makes that request fail on the client
    // side.
    ServerPeer peer({
        {"/vurn/account/v2/app/login",
         R"({"error_code":0,"result":{"remainInputTimes":5,"remainLockTime":0,"statusCode":0,)"
         R"("clientLimit":3}})",
         {{"Set-Cookie", "sess-7f3a9c; Path=/"}}},
        {"/vurn/account/v1/logout", "", {}, "", "close"},
        {"/vurn/account/v1/token/login",
         R"({"error_code":0,"result":{}})",
         {{"Set-Cookie", "fresh-token"}}},
        {"/vurn/account/v1/app/login",
         R"({"error_code":-80100,"result":{"remainInputTimes":2,"remainLockTime":60}})"},
    });
    ASSERT_TRUE(peer.started());
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    Client c(peer.port());
    c.client->GetComm()->SetLogLevel(4);
    KXWCOMMHLZORVA& z = *c.client;

    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, 0);
    // Storing a token before the password sign-in gives the client something it could send by
    // mistake; the second recorded request shows that it does not.
    ASSERT_EQ(z.SetToken("stale"), 0);
    int id = z.Login("alice", "secret1", nullptr, "Zorva_Windows",
                     "0A1B2C3D-0001-0002-0304-05060708090A", 2, &c.queue);
    KXWMsg result = c.finish(id);
    EXPECT_EQ(result.iParam0, 0);
    EXPECT_EQ(result.iParam1, 0);
    EXPECT_EQ(z.IsLoggedIn(), 1);
    EXPECT_EQ(c.token(), "sess-7f3a9c");
    // The start values of remain and limit differ from the reply's 5 and 3, so the checks below
    // prove that both were written.
    int32_t remain = 0;
    int64_t lockTime = -1;
    int32_t status = -1;
    int32_t limit = 0;
    EXPECT_EQ(z.OnLogin(&remain, &lockTime, &status, &limit, id), 0);
    EXPECT_EQ(remain, 5);
    EXPECT_EQ(limit, 3);

    // Uses the token that the sign-in just stored; the recorded cookie of this request is checked
    // at the end.
    EXPECT_EQ(c.finish(z.GetEnterpriseList(&c.queue)).iParam0, 0);
    result = c.finish(z.Logout(&c.queue));
    EXPECT_NE(result.iParam0, 0);  // the server closed without a reply
    EXPECT_EQ(z.IsLoggedIn(), 0);
    EXPECT_EQ(c.token(), "");
    // Sent after the failed logout, so its missing cookie shows that the token was dropped
    // regardless of how the logout ended.
    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, 0);

    // The token sign-in sends this stored value as its cookie, and the cookie of its reply then
    // takes its place.
    ASSERT_EQ(z.SetToken("saved-token"), 0);
    EXPECT_EQ(c.finish(z.TokenLogin(&c.queue)).iParam0, 0);
    EXPECT_EQ(c.token(), "fresh-token");
    EXPECT_EQ(z.IsLoggedIn(), 1);

    // Type 1 needs neither app type nor terminal id, so both may be null. This sign-in is the one
    // the script answers with a server error.
    id = z.Login("alice", "secret2", nullptr, nullptr, nullptr, 1, &c.queue);
    result = c.finish(id);
    // The engine posts (comm id, its own error 0, the server's error code).
    EXPECT_EQ(result.iParam0, 0);
    const int serverCode = result.iParam1;
    EXPECT_EQ(serverCode, -80100);
    // The failed sign-in ends the signed-in state but not the token, so the last request of the
    // test still carries a cookie.
    EXPECT_EQ(z.IsLoggedIn(), 0);
    EXPECT_EQ(c.token(), "fresh-token");  // an error keeps the token
    char text[KXWCOMM_MESSAGE_SIZE];
    int level = 0;
    EXPECT_EQ(z.GetErrorMessage(serverCode, text, &level), 0);
    EXPECT_STREQ(text, "用户名或密码错误");

    // Taken before the refused sign-ins: 7 requests here and 8 at the end leave room for the final
    // getRootProjects alone, so neither refused call reached the server.
    const size_t sent = peer.requests().size();
    EXPECT_EQ(z.Login("alice", "abcde", nullptr, nullptr, nullptr, 1, &c.queue), -3);
    EXPECT_EQ(z.Login("alice", "abc def1", nullptr, nullptr, nullptr, 1, &c.queue), -2);
    // Nothing may stay queued either, since a leftover request could go out later with the next
    // one.
    EXPECT_EQ(c.client->GetComm()->IsIdle(), 1);
    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, 0);

    const std::vector<Seen> seen = peer.requests();
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(sent, 7u);
    EXPECT_EQ(seen[0].path, "/vurn/resource/v1/getRootProjects");
    EXPECT_FALSE(seen[0].cookie.has_value());
    EXPECT_EQ(seen[1].path, "/vurn/account/v2/app/login");
    EXPECT_FALSE(seen[1].cookie.has_value());
    EXPECT_TRUE(sameJson(seen[1].body,
                         R"({"username":"alice","password":"secret1","appType":"Zorva_Windows",)"
                         R"("terminalUUID":"0A1B2C3D-0001-0002-0304-05060708090A"})"));
    EXPECT_EQ(seen[2].path, "/vurn/resource/v1/getEnterpriseList");
    EXPECT_EQ(seen[2].cookie.value_or("<none>"), "sess-7f3a9c");
    EXPECT_EQ(seen[3].path, "/vurn/account/v1/logout");
    EXPECT_EQ(seen[3].cookie.value_or("<none>"), "sess-7f3a9c");
    EXPECT_EQ(seen[4].path, "/vurn/resource/v1/getRootProjects");
    EXPECT_FALSE(seen[4].cookie.has_value());
    EXPECT_EQ(seen[5].path, "/vurn/account/v1/token/login");
    EXPECT_EQ(seen[5].cookie.value_or("<none>"), "saved-token");
    EXPECT_TRUE(sameJson(seen[5].body, "{}"));
    EXPECT_EQ(seen[6].path, "/vurn/account/v1/app/login");
    EXPECT_FALSE(seen[6].cookie.has_value());
    EXPECT_TRUE(sameJson(seen[6].body, R"({"username":"alice","password":"secret2"})"));
    EXPECT_EQ(seen[7].path, "/vurn/resource/v1/getRootProjects");
    EXPECT_EQ(seen[7].cookie.value_or("<none>"), "fresh-token");

    // Requests were traced at the most verbose level, tokens and passwords never.
    EXPECT_TRUE(log.contains("/vurn/account/v1/token")) << log.text();
    // The positive check just above is needed for this loop to mean anything: on an empty log each
    // of these checks would pass.
    for (const char* secret : {"sess-7f3a9c", "saved-token", "fresh-token", "secret1", "secret2"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

// The session cookie of a sign-in: long cookies (a name and 64 hex digits, and longer) are kept
// whole and carried by the next request; a sign-in whose reply has no usable cookie (none, or
// one longer than the token storage, which the HTTP client cuts) fails and leaves no earlier
// session's cookie behind.
TEST(ZorvaServerPeer, SignInSessionCookieLengths) {
    ASSERT_TRUE(certs().made);
    // Names give the total length: "sid=" is 4 characters, so 96, 296, 996 and 1096 more make 100,
    // 300, 1000 and 1100. The first cookie has 6 + 64 = 70.
    const std::string hex64 = "token=" + std::string(64, 'a');
    const std::string c100 = "sid=" + std::string(96, '7');
    const std::string c300 = "sid=" + std::string(296, 'b');
    const std::string c1000 = "sid=" + std::string(996, 'c');
    const std::string c1100 = "sid=" + std::string(1096, 'd');
    struct Case {
        const char* user;
        std::optional<std::string> setCookie;  // the reply's header; none: no Set-Cookie
        std::optional<std::string> token;      // the session kept; none: the sign-in fails
    };
    const Case cases[] = {
        {"u64hex", hex64 + "; Path=/; HttpOnly", hex64},
        {"u100", c100, c100},
        {"u300", c300 + "; Path=/", c300},
        // The attributes make the header longer than the HTTP client's slot: the cookie before
        // the ';' still arrives whole.
        {"u1000", c1000 + "; Path=/; Secure; HttpOnly", c1000},
        {"unocookie", std::nullopt, std::nullopt},
        {"u1100", c1100, std::nullopt},
        {"u1100attr", c1100 + "; Path=/", std::nullopt},
    };
    std::vector<Reply> script;
    for (const Case& k : cases) {
        Reply::Headers headers;
        // A case without a value sends no header at all, which is different from sending an empty
        // one.
        if (k.setCookie) {
            headers.push_back({"Set-Cookie", *k.setCookie});
        }
        // The replies share one path, so the user name tells them apart. Its quotes are needed
        // because u100 is a prefix of u1000, and u1100 of u1100attr.
        script.emplace_back("/vurn/account/v1/app/login", R"({"error_code":0,"result":{}})",
                            headers, std::string("\"") + k.user + "\"");
    }
    ServerPeer peer(script);
    ASSERT_TRUE(peer.started());
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    Client c(peer.port());
    c.client->GetComm()->SetLogLevel(4);
    KXWCOMMHLZORVA& z = *c.client;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.user);
        // An earlier session is open when the next sign-in starts.
        ASSERT_EQ(z.SetToken("earlier-session"), 0);
        // Token and flag are set again in each round. A failing case can then show that both were
        // cleared, and a succeeding one cannot pass on what the round before left.
        z.GetComm()->SetLoggedIn(1);
        const KXWMsg result =
            c.finish(z.Login(k.user, "secret1", nullptr, nullptr, nullptr, 1, &c.queue));
        EXPECT_EQ(result.iParam1, 0);  // the server itself accepted the sign-in
        if (k.token) {
            EXPECT_EQ(result.iParam0, 0);
            EXPECT_EQ(z.IsLoggedIn(), 1);
            EXPECT_EQ(c.token(), *k.token);
        } else {
            // The engine reports its own error although the server's code is 0, so a caller has to
            // look at both parameters before it treats a sign-in as done.
            EXPECT_EQ(result.iParam0, KXWCOMM_ERROR_NO_TOKEN);
            EXPECT_EQ(z.IsLoggedIn(), 0);
            EXPECT_EQ(c.token(), "");
        }
        // This request shows what is really sent afterwards, not just what the client says it has
        // stored.
        EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, 0);
        const std::vector<Seen> seen = peer.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().path, "/vurn/resource/v1/getRootProjects");
        // Absent values on both sides become the same text, so one comparison covers kept and
        // missing sessions alike.
        EXPECT_EQ(seen.back().cookie.value_or("<none>"), k.token.value_or("<none>"));
    }
    EXPECT_TRUE(log.contains("sign-in reply without a usable session cookie")) << log.text();
    // The overlong cookie is searched for by its first 200 characters, because a log line with a
    // shortened copy would not contain the whole text.
    for (const std::string& secret : {hex64, c100, c300, c1000, c1100.substr(0, 200)}) {
        EXPECT_FALSE(log.contains(secret));
    }
}

// The project and region tree loads level by level the way the loading tasks walk it: root
// projects, their children, root regions (5 000 ms), each level of region children (15 000
// ms), the enterprises (the list cleared first) and the counters with and without their
// optional values.
TEST(ZorvaServerPeer, TreeLoading) {
    ASSERT_TRUE(certs().made);
    // The parent and child count are parameters because the walk below decides by hasChildren
    // whether to ask for another level.
    auto project = [](const std::string& id, const std::string& parent, int children) {
        return R"({"projectId":")" + id + R"(","projectName":"P )" + id +
               R"(","order":1,"projectLvl":1,"parentId":")" + parent + R"(","hasChildren":)" +
               std::to_string(children) + R"(,"createTime":1700000000000,"isEditable":1})";
    };
    // The update time is sent as text, while the region record is expected to hold the number 17.
    auto region = [](int id, int parent, int children) {
        return R"({"regionId":)" + std::to_string(id) + R"(,"regionName":"R)" + std::to_string(id) +
               R"(","order":1,"regionLevel":1,"sysType":1,"parentId":)" + std::to_string(parent) +
               R"(,"projectId":"p1","hasChildren":)" + std::to_string(children) +
               R"(,"mediaServerId":3,"updateTime":"17"})";
    };
    // Where a path occurs more than once, a text from the request body tells its entries apart.
    // For both counter paths the entry with such a text stands before the one without, so the
    // request that names a project or region gets its own numbers.
    ServerPeer peer({
        {"/vurn/resource/v1/getRootProjects",
         R"({"error_code":0,"result":[)" + project("p1", "0", 1) + "]}"},
        {"/vurn/resource/v1/getProjectChildren",
         R"({"error_code":0,"result":[)" + project("p2", "p1", 0) + "," + project("p3", "p1", 0) +
             "]}",
         {},
         R"("projectId":"p1")"},
        {"/vurn/resource/v1/getRootRegions",
         R"({"error_code":0,"result":[)" + region(1, 0, 1) + "]}"},
        {"/vurn/resource/v1/getRegionChildren",
         R"({"error_code":0,"result":[)" + region(2, 1, 1) + "," + region(3, 1, 0) + "]}",
         {},
         R"("regionId":1)"},
        {"/vurn/resource/v1/getRegionChildren",
         R"({"error_code":0,"result":[)" + region(4, 2, 0) + "]}",
         {},
         R"("regionId":2)"},
        {"/vurn/resource/v1/getEnterpriseList",
         R"({"error_code":0,"result":[{"enterpriseId":5,"enterpriseCode":"E5",)"
         R"("enterpriseName":"Five","rootProjectId":"p1","rootProjectName":"P p1",)"
         R"("pictureUrl":"","owner":1}]})",
         {},
         "",
         "reply",
         true},
        {"/vurn/statistics/v1/getAllResourceInfo",
         R"({"error_code":0,"result":{"devNum":9,"offlineNum":2,"abnormalNum":1}})",
         {},
         R"("projectId")"},
        {"/vurn/statistics/v1/getAllResourceInfo", R"({"error_code":0,"result":{"devNum":30}})"},
        {"/zorva/resource/v1/getRegionStatistics",
         R"({"error_code":0,"result":{"totalMonitorNum":12,"onlineMonitorNum":10}})",
         {},
         R"("regionId")"},
        {"/zorva/resource/v1/getRegionStatistics",
         R"({"error_code":0,"result":{"totalMonitorNum":40,"onlineMonitorNum":33}})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    KXArrayList<KXWZorvaProject_s> projects;
    int id = z.GetRootProjects(&c.queue);
    EXPECT_EQ(c.timeoutOf(id), 5000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    ASSERT_EQ(z.OnGetRootProjects(id, &projects), 0);
    // Count() is read again on each pass because the child reader appends to the list being
    // walked. Here p1 adds p2 and p3, neither has children, and the loop ends with 3 entries after
    // one child request.
    for (int i = 0; i < projects.Count(); ++i) {
        if (projects.Get(i)->iHasChildren != 0) {
            id = z.GetProjectChildren(projects.Get(i)->szProjectId, &c.queue);
            ASSERT_EQ(c.finish(id).iParam0, 0);
            ASSERT_EQ(z.OnGetProjectChildren(id, &projects), 0);
        }
    }
    ASSERT_EQ(projects.Count(), 3);
    EXPECT_STREQ(projects.Get(2)->szProjectId, "p3");
    EXPECT_STREQ(projects.Get(2)->szParentId, "p1");
    EXPECT_EQ(projects.Get(0)->llCreateTime, 1700000000000LL);

    KXArrayList<KXWZorvaRegion_s> regions;
    id = z.GetRootRegions("p1", 1, &c.queue);
    EXPECT_EQ(c.timeoutOf(id), 5000);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    ASSERT_EQ(z.OnGetRootRegions(id, &regions), 0);
    int timeouts = 0;
    // Same growing walk with two levels: region 1 adds 2 and 3, region 2 adds 4. Only 1 and 2 have
    // children, so two child requests are made and `timeouts` ends at 2.
    for (int i = 0; i < regions.Count(); ++i) {
        if (regions.Get(i)->iHasChildren != 0) {
            id = z.GetRegionChildren(regions.Get(i)->iRegionId, &c.queue);
            timeouts += c.timeoutOf(id) == 15000 ? 1 : 0;
            ASSERT_EQ(c.finish(id).iParam0, 0);
            ASSERT_EQ(z.OnGetRegionChildren(id, &regions), 0);
        }
    }
    EXPECT_EQ(timeouts, 2);
    ASSERT_EQ(regions.Count(), 4);
    EXPECT_EQ(regions.Get(3)->iRegionId, 4);
    EXPECT_EQ(regions.Get(3)->iParentId, 2);
    EXPECT_EQ(regions.Get(3)->iMediaServerId, 3);
    EXPECT_EQ(regions.Get(3)->llUpdateTime, 17);

    KXArrayList<KXWZorvaEnterprise_s> enterprises;
    // The placeholder entry and the two rounds reveal a missing clear: appending alone would leave
    // 1 + 1 + 1 = 3 entries instead of 1.
    enterprises.Add(new KXWZorvaEnterprise_s());
    for (int round = 0; round < 2; ++round) {
        id = z.GetEnterpriseList(&c.queue);
        ASSERT_EQ(c.finish(id).iParam0, 0);
        ASSERT_EQ(z.OnGetEnterpriseList(id, &enterprises), 0);
    }
    ASSERT_EQ(enterprises.Count(), 1);
    EXPECT_STREQ(enterprises.Get(0)->szEnterpriseName, "Five");

    int32_t devices = 0, offline = 0, abnormal = 0;
    id = z.GetAllResourceInfo("p1", 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnGetAllResourceInfo(id, &devices, &offline, &abnormal), 0);
    EXPECT_EQ(devices, 9);
    EXPECT_EQ(offline, 2);
    EXPECT_EQ(abnormal, 1);
    // A null project leaves its key out of the body, which selects the second scripted reply. That
    // reply holds devNum alone, and the read still succeeds because the other two outputs are
    // null.
    id = z.GetAllResourceInfo(nullptr, 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnGetAllResourceInfo(id, &devices, nullptr, nullptr), 0);
    EXPECT_EQ(devices, 30);

    int32_t total = 0, online = 0;
    // The region is passed as text here and stays a JSON string in the body, whereas
    // GetRegionChildren sends a number.
    id = z.GetRegionStatistics("2", 1, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnGetRegionStatistics(id, &total, &online), 0);
    EXPECT_EQ(total, 12);
    EXPECT_EQ(online, 10);
    id = z.GetRegionStatistics(nullptr, 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnGetRegionStatistics(id, &total, &online), 0);
    EXPECT_EQ(total, 40);
    EXPECT_EQ(online, 33);

    const std::vector<Seen> seen = peer.requests();
    // The 11 requests are 2 for projects, 3 for regions, 2 for enterprises and 2 for each kind of
    // counter. The indexes below follow that order.
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_TRUE(sameJson(seen[1].body, R"({"projectId":"p1"})"));
    EXPECT_TRUE(sameJson(seen[2].body, R"({"projectId":"p1","sysType":1})"));
    EXPECT_TRUE(sameJson(seen[3].body, R"({"regionId":1})"));
    EXPECT_TRUE(sameJson(seen[4].body, R"({"regionId":2})"));
    EXPECT_TRUE(sameJson(seen[7].body, R"({"projectId":"p1","devType":0})"));
    EXPECT_TRUE(sameJson(seen[8].body, R"({"devType":0})"));
    EXPECT_EQ(seen[9].path, "/zorva/resource/v1/getRegionStatistics");
    EXPECT_TRUE(sameJson(seen[9].body, R"({"regionId":"2","containChildRegion":1})"));
    EXPECT_TRUE(sameJson(seen[10].body, R"({"containChildRegion":0})"));
}

// The server is reached at the address and port given: a certificate that chains to the
// domain's root and names 127.0.0.1 is accepted (the other tests); a self-signed one is refused
// until the user trusts the fingerprint the client shows for exactly that address and port.
TEST(ZorvaServerPeer, CertificateTrust) {
    ASSERT_TRUE(certs().made);
    // The second argument makes the peer present the self-signed certificate whose fingerprint is
    // compared below.
    ServerPeer peer({}, true);
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;
    // The refusal comes before the request is delivered, which is why the peer's record stays
    // empty.
    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, -5);
    EXPECT_TRUE(peer.requests().empty());

    char shown[KXSSL_FINGERPRINT_TEXT_SIZE] = "";
    // Reading the fingerprint works while the certificate is still refused and does not grant
    // trust by itself; that takes the separate TrustServerCertificate call.
    ASSERT_EQ(z.GetServerFingerprint(shown, 30000), 0);
    // The expected value is computed from the certificate itself, so the client's text is not
    // compared with its own result.
    const std::string fingerprint = peers::OpensslPki::fingerprint(certs().selfSigned.cert);
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_EQ(std::string(shown), fingerprint);

    // A pin for another port of the same address does not count.
    KXSSLContextStore* store = KXSSLContextStore::Get();
    ASSERT_EQ(store->PinCertificate("127.0.0.1", peer.port() + 1, shown), 0);
    c.client->GetComm()->ExecutePush();  // the executor's pass that resets the pool
    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, -5);
    EXPECT_TRUE(peer.requests().empty());
    // Removed again so that the success below can rest only on the pin that TrustServerCertificate
    // makes.
    store->UnpinCertificate("127.0.0.1", peer.port() + 1);

    ASSERT_EQ(z.TrustServerCertificate(shown), 0);
    c.client->GetComm()->ExecutePush();
    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, 0);
    EXPECT_EQ(peer.requests().size(), 1u);

    EXPECT_EQ(z.UntrustServerCertificate(), 0);
    // The pass must follow the change of trust, because a pooled connection opened under the pin
    // could otherwise still carry the next request.
    c.client->GetComm()->ExecutePush();
    EXPECT_EQ(c.finish(z.GetRootProjects(&c.queue)).iParam0, -5);
    // The count is still 1, so the request made after the trust was withdrawn did not reach the
    // peer.
    EXPECT_EQ(peer.requests().size(), 1u);
    // A text that is no fingerprint is refused by the call itself, without any connection attempt
    // being needed to find out.
    EXPECT_EQ(z.TrustServerCertificate("not hex"), -1);
}
