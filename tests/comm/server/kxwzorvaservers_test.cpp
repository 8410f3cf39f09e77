/*
 * Checks request building and reply parsing for the server, module-spec and version calls without
 * a network. A builder returns an id under which the offline client exposes the queued URL, body
 * and timeout; offline.reply(id, text) then supplies a reply, and the matching On method parses
 * it. A negative return means a refused call or an incomplete reply. The parsers differ in how
 * they treat what the caller's record already holds, so several tests fill it with old values
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_fixture.h"

using commtest::sameJson;
using zorvatest::OfflineClient;

namespace {

// One row of the builder table: a label for failure traces, a call that returns the request id,
// and the URL and JSON body expected from it.
struct BuilderCase {
    const char* what;
    std::function<int(KXWCOMMHLZORVA&)> build;
    const char* url;
    const char* body;
};

// Holds all seven module objects, so a full read can succeed. getDeviceGroupList has ten elements,
// two more than a record keeps, and the other arrays are short enough to fit.
const char kFullSpec[] = R"({"error_code":0,"result":{)"
                         R"("playback":{"version":"1.2","searchVideo":[1,1,0]},)"
                         R"("deviceManager":{"version":"1.0"},)"
                         R"("account":{"version":"2.1","clientPermissions":[1],"app/login":[1,2],)"
                         R"("getDeviceGroupList":[1,0,1,0,1,0,1,0,1,0]},)"
                         R"("resource":{"version":"1.1","getRegionStatistics":[1]},)"
                         R"("preview":{"version":"1.3","getMultitransUrl":[0,1]},)"
                         R"("protocol":{"version":"1.4","getUtilityBrowserPage":[1]},)"
                         R"("logManager":{"version":"1.5","setLogReadForProject":[1]}}})";

}  // namespace

// Each server, module-spec and version builder goes to its method's URL with its keys.
TEST(ZorvaServers, BuildersUrlAndBody) {
    // The client is a parameter of each call and not captured, so the loop can give each row a new
    // one.
    const std::vector<BuilderCase> cases = {
        {"server list", [](KXWCOMMHLZORVA& c) { return c.GetServerList(0, 20, nullptr); },
         "/vurn/serverManager/v1/getServerList", R"({"start":0,"limit":20})"},
        {"server details", [](KXWCOMMHLZORVA& c) { return c.GetServerDetails("s1", nullptr); },
         "/vurn/serverManager/v1/getServerDetails", R"({"serverId":"s1"})"},
        {"module spec", [](KXWCOMMHLZORVA& c) { return c.GetModuleSpec(nullptr); },
         "/vurn/protocol/v1/getModuleSpec", "{}"},
        {"system version", [](KXWCOMMHLZORVA& c) { return c.GetSystemVersion(nullptr); },
         "/vurn/systemConfig/v1/getSystemVersion", "{}"},
        {"browser pages", [](KXWCOMMHLZORVA& c) { return c.GetUtilityBrowserPage(nullptr); },
         "/vurn/protocol/v1/getUtilityBrowserPage", "{}"},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        const int id = c.build(*offline.client);
        // This check is fatal because a negative id names no request, and the lines below look the
        // request up by id.
        ASSERT_GE(id, 0);
        EXPECT_EQ(offline.method(id)->iTimeout, 5000);
        EXPECT_STREQ(offline.head(id).szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
    OfflineClient offline;
    // Arguments are refused before a request exists, each with its own code: a limit of 101 gives
    // -2, a null id -1 and an id of 33 characters -4. The idle check afterwards shows that none of
    // them left anything queued.
    EXPECT_EQ(offline.client->GetServerList(0, 101, nullptr), -2);
    EXPECT_EQ(offline.client->GetServerDetails(nullptr, nullptr), -1);
    EXPECT_EQ(offline.client->GetServerDetails(std::string(33, 's').c_str(), nullptr), -4);
    EXPECT_EQ(offline.comm()->IsIdle(), 1);
}

// Server list: a device-access entry (any case) gets its four configuration values, a
// stream-manager entry of the list none.
TEST(ZorvaServers, ServerList) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    const int id = c.GetServerList(0, 20, nullptr);
    ASSERT_EQ(
        offline.reply(id, R"({"error_code":0,"result":{"total":2,"list":[)"
                          R"({"id":"a","name":"access","status":1,"port":7000,"enable":true,)"
                          R"("type":"DEVICE-ACCESS","projectId":"p","ip":"10.0.0.1","config":{)"
                          R"("localServerPort":7001,"localServerIp":"10.0.0.2",)"
                          R"("remoteServerPort":7002,"remoteServerIp":"1.2.3.4"}},)"
                          R"({"id":"b","name":"stream","status":0,"port":554,"enable":false,)"
                          R"("type":"stream-manager","projectId":"p","ip":"10.0.0.3","config":{)"
                          R"("localServerPort":9,"rtspPort":8554}}]}})"),
        0);
    KXArrayList<KXWZorvaServerList_s> servers;
    int32_t total = 0;
    EXPECT_EQ(c.OnGetServerList(id, &servers, &total), 0);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(servers.Count(), 2);
    const KXWZorvaServerList_s& access = *servers.Get(0);
    EXPECT_STREQ(access.szId, "a");
    // The JSON boolean is stored as the integer 1 or 0.
    EXPECT_EQ(access.iEnable, 1);
    EXPECT_EQ(access.iPort, 7000);
    EXPECT_EQ(access.iLocalServerPort, 7001);
    EXPECT_STREQ(access.szLocalServerIp, "10.0.0.2");
    EXPECT_EQ(access.iRemoteServerPort, 7002);
    EXPECT_STREQ(access.szRemoteServerIp, "1.2.3.4");
    const KXWZorvaServerList_s& stream = *servers.Get(1);
    EXPECT_STREQ(stream.szType, "stream-manager");
    EXPECT_EQ(stream.iEnable, 0);
    // The second entry does send localServerPort 9 and rtspPort 8554, yet both fields stay 0: the
    // list reader takes config values for device-access entries only. The details call below does
    // fill the RTSP port for a stream manager.
    EXPECT_EQ(stream.iLocalServerPort, 0);
    EXPECT_EQ(stream.iRtspPort, 0);
    // The total is a required output; passing null fails with -1 even though the reply was read
    // successfully before.
    EXPECT_EQ(c.OnGetServerList(id, &servers, nullptr), -1);
}

// Server details: the ports by type, both addresses always, the record cleared first.
TEST(ZorvaServers, ServerDetailsByType) {
    struct Case {
        const char* type;
        int local, remote, rtsp, report;
    };
    // The four numbers are the expected local, remote, RTSP and report ports. Types match without
    // regard to case, and a type outside the three known ones gets no ports at all.
    const Case cases[] = {
        {"device-access", 1, 2, 0, 0},
        {"Stream-Manager", 0, 0, 3, 0},
        {"message-center", 0, 0, 0, 4},
        {"other", 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        const int id = c.GetServerDetails("s1", nullptr);
        // The config is the same in each case, with ports 1 to 4, so a difference in the record
        // can only come from the type, and a port stored in the wrong field shows by its number.
        ASSERT_EQ(
            offline.reply(id, std::string(R"({"error_code":0,"result":{"type":")") + k.type +
                                  R"(","name":"n","ip":"10.1.1.1","port":80,"enable":true,)"
                                  R"("status":1,"projectId":"p","config":{"localServerPort":1,)"
                                  R"("remoteServerPort":2,"rtspPort":3,"msgReportPort":4,)"
                                  R"("localServerIp":"10.0.0.1","remoteServerIp":"2.2.2.2"}}})"),
            0);
        // Old values are planted to prove the clearing: the 99 must turn into 0 for the types that
        // take no report port, and into 4 for message-center.
        KXWZorvaServerList_s server{};
        std::strcpy(server.szId, "old");
        server.iMsgReportPort = 99;
        EXPECT_EQ(c.OnGetServerDetails(id, &server), 0);
        EXPECT_STREQ(server.szId, "");
        EXPECT_STREQ(server.szIp, "10.1.1.1");
        EXPECT_EQ(server.iLocalServerPort, k.local);
        EXPECT_EQ(server.iRemoteServerPort, k.remote);
        EXPECT_EQ(server.iRtspPort, k.rtsp);
        EXPECT_EQ(server.iMsgReportPort, k.report);
        // Unlike the ports, the two addresses are filled whatever the type is, even for "other".
        EXPECT_STREQ(server.szLocalServerIp, "10.0.0.1");
        EXPECT_STREQ(server.szRemoteServerIp, "2.2.2.2");
        EXPECT_EQ(c.OnGetServerDetails(id, nullptr), -1);
    }
}

// Module spec: element i into slot i, at most 8 kept; a missing module object makes
// the result negative and keeps its fields, the others are filled.
TEST(ZorvaServers, ModuleSpec) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetModuleSpec(nullptr);
    ASSERT_EQ(offline.reply(id, kFullSpec), 0);
    KXWZorvaModuleSpec_s spec{};
    EXPECT_EQ(c.OnGetModuleSpec(id, &spec), 0);
    // The reply has two elements, so the count is 2 and the remaining slots must still be zero;
    // comparing the whole array covers them too.
    const int32_t login[8] = {1, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(spec.aiAppLogin, login, sizeof(login)), 0);
    EXPECT_EQ(spec.iAppLoginCount, 2);
    // Ten elements arrive and eight are kept. The values alternate from 1, so slot 6 holding 1
    // confirms that positions are unchanged.
    EXPECT_EQ(spec.iDeviceGroupListCount, 8);
    EXPECT_EQ(spec.aiDeviceGroupList[6], 1);
    EXPECT_EQ(spec.iSearchVideoCount, 3);
    // The array is [0,1]: the leading 0 is stored as an element and not skipped, otherwise the 1
    // would sit in slot 0.
    EXPECT_EQ(spec.aiMultitransUrl[1], 1);
    EXPECT_STREQ(spec.szPlaybackVersion, "1.2");
    EXPECT_STREQ(spec.szDeviceManagerVersion, "1.0");
    EXPECT_STREQ(spec.szLogManagerVersion, "1.5");
    EXPECT_EQ(spec.aiSetLogReadForProject[0], 1);

    id = c.GetModuleSpec(nullptr);
    // Only account and protocol are present in this reply; the other five module objects are
    // missing.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"account":{"version":"3",)"
                                R"("app/login":[2]},"protocol":{"version":"1.9"}}})"),
              0);
    KXWZorvaModuleSpec_s partial{};
    // These marks stand for an earlier read. The log module is absent from the reply, so its
    // version, array and count must all come through untouched.
    std::strcpy(partial.szLogManagerVersion, "kept");
    partial.aiSetLogReadForProject[0] = 7;
    partial.iSetLogReadForProjectCount = 1;
    // The negative result does not mean that nothing was written: account and protocol are filled
    // all the same. The record is not cleared first, so a caller who reuses one can end up with
    // old and new modules side by side.
    EXPECT_LT(c.OnGetModuleSpec(id, &partial), 0);
    EXPECT_STREQ(partial.szAccountVersion, "3");
    EXPECT_EQ(partial.aiAppLogin[0], 2);
    EXPECT_STREQ(partial.szProtocolVersion, "1.9");
    EXPECT_STREQ(partial.szLogManagerVersion, "kept");
    EXPECT_EQ(partial.aiSetLogReadForProject[0], 7);
    EXPECT_EQ(partial.iSetLogReadForProjectCount, 1);
    EXPECT_EQ(c.OnGetModuleSpec(id, nullptr), -1);
}

// System version texts and browser pages (appended in reply order; an empty array leaves the
// caller's pages as they were).
TEST(ZorvaServers, VersionAndBrowserPages) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetSystemVersion(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"systemVersion":"V2.3.1",)"
                                R"("systemFunctionalVersion":"F7","appMinimumVersion":"1.0.9"}})"),
              0);
    KXWZorvaSystemVersion_s version{};
    EXPECT_EQ(c.OnGetSystemVersion(id, &version), 0);
    EXPECT_STREQ(version.szSystemVersion, "V2.3.1");
    EXPECT_STREQ(version.szSystemFunctionalVersion, "F7");
    EXPECT_STREQ(version.szAppMinimumVersion, "1.0.9");
    id = c.GetSystemVersion(nullptr);
    // The second reply has just one of the three texts and is read into the same record, to show
    // what happens to the other two.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"systemVersion":"V9"}})"), 0);
    // The result is negative, yet V9 replaces the old version while 1.0.9 stays from the first
    // read. After a failed read the record may mix two replies.
    EXPECT_LT(c.OnGetSystemVersion(id, &version), 0);
    EXPECT_STREQ(version.szSystemVersion, "V9");
    EXPECT_STREQ(version.szAppMinimumVersion, "1.0.9");

    // The list starts with one page so that appending can be told from replacing.
    std::vector<std::string> pages = {"old"};
    id = c.GetUtilityBrowserPage(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"utilityBrowserPage":[]}})"), 0);
    // An empty array is a successful read that adds nothing.
    EXPECT_EQ(c.OnGetUtilityBrowserPage(id, &pages), 0);
    EXPECT_EQ(pages, std::vector<std::string>{"old"});
    id = c.GetUtilityBrowserPage(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"utilityBrowserPage":)"
                                R"(["utilityTvWall","register"]}})"),
              0);
    EXPECT_EQ(c.OnGetUtilityBrowserPage(id, &pages), 0);
    // The new pages follow "old" in the order of the reply. The reader does not clear the list, so
    // a caller who wants only the current pages has to pass an empty one.
    EXPECT_EQ(pages, (std::vector<std::string>{"old", "utilityTvWall", "register"}));
    EXPECT_EQ(c.OnGetUtilityBrowserPage(id, nullptr), -1);
}
