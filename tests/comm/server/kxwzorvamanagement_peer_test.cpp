/*
 * Drives KXWCOMMHLZORVA over HTTPS against a local peer that answers from a table of canned JSON
 * replies, covering account, system, device and discovery calls. Each test fills the table and
 * starts the peer, then connects a client to the peer's port. A call returns an id, finish(id)
 * yields the message that ends it, and where the reply is read, the matching On... method takes
 * the same id and fills typed results. One call is finished before the next starts, so the peer's
 * recorded requests stand in call order and are checked by index at the end.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_peer_fixture.h"

using commtest::sameJson;
using zorvapeer::certs;
using zorvapeer::Client;
using zorvapeer::Seen;
using zorvapeer::ServerPeer;

// Users and the system against the python HTTPS peer: an approval whose two roles each carry
// their own projects (as the server parses the body), its refused users, the menus with their
// children, a right check, the module spec, the version and a server's details.
TEST(ZorvaManagementPeer, UsersAndSystem) {
    // The peer serves HTTPS, so the certificates have to exist before it is built. ASSERT ends the
    // test here instead of letting later calls fail with a misleading connection error.
    ASSERT_TRUE(certs().made);
    // An entry holds a path and its reply, optionally followed by a text that occurs in the body
    // of the request it is meant for. The two userAuthorityCheck entries share a path, so that
    // text tells them apart. Another entry on a path already listed needs a text of its own.
    ServerPeer peer({
        {"/vurn/account/v1/approveUser",
         R"({"error_code":0,"failList":[{"error_code":-80113,"username":"bob"}]})"},
        {"/vurn/account/v1/queryUserMenuList",
         R"({"error_code":0,"result":[{"menuId":1,"menuName":"preview","menuUrl":"/p",)"
         R"("sysType":1,"children":[{"menuId":11,"menuName":"ptz","menuUrl":"/p/ptz","sysType":1}]},)"
         R"({"menuId":2,"menuName":"playback","menuUrl":"/b","sysType":1}]})"},
        {"/vurn/account/v1/userAuthorityCheck",
         R"({"error_code":0,"result":{"menuId":31,"menuName":"alarm"}})",
         {},
         "queryAlarmLog"},
        {"/vurn/account/v1/userAuthorityCheck",
         R"({"error_code":0,"result":{}})",
         {},
         "systemConfig"},
        {"/vurn/protocol/v1/getModuleSpec",
         R"({"error_code":0,"result":{"playback":{"version":"2","searchVideo":[1,1,1]},)"
         R"("deviceManager":{"version":"1"},"account":{"version":"2","clientPermissions":[1],)"
         R"("app/login":[1,2],"getDeviceGroupList":[1]},"resource":{"version":"1",)"
         R"("getRegionStatistics":[1]},"preview":{"version":"1","getMultitransUrl":[1]},)"
         R"("protocol":{"version":"1","getUtilityBrowserPage":[1]},)"
         R"("logManager":{"version":"1","setLogReadForProject":[1]}}})"},
        {"/vurn/systemConfig/v1/getSystemVersion",
         R"({"error_code":0,"result":{"systemVersion":"3.1.0","systemFunctionalVersion":"310",)"
         R"("appMinimumVersion":"2.0.0"}})"},
        {"/vurn/serverManager/v1/getServerDetails",
         R"({"error_code":0,"result":{"type":"message-center","name":"mc","ip":"10.0.0.5",)"
         R"("port":8080,"enable":true,"status":1,"projectId":"p1","config":{"msgReportPort":9100,)"
         R"("localServerIp":"10.0.0.5","remoteServerIp":"203.0.113.5"}}})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    // Only names, ids and projects are set here. The body expected at the end also holds
    // sysDefault 0, an empty description and false for disabled and checked, so it relies on the
    // values these structs start with.
    KXWZorvaRole_s roles[2];
    std::strcpy(roles[0].roleName, "ops");
    roles[0].roleId = 1;
    roles[0].projectCount = 1;
    // The pointer carries no length, so projectCount has to match the size allocated here.
    roles[0].projects = new KXWZorvaRoleProject_s[1]{};
    std::strcpy(roles[0].projects[0].projectId, "11");
    std::strcpy(roles[0].projects[0].projectName, "north");
    std::strcpy(roles[1].roleName, "view");
    roles[1].roleId = 2;
    roles[1].projectCount = 2;
    roles[1].projects = new KXWZorvaRoleProject_s[2]{};
    // Project ids are texts in the struct but numbers in the body, and a 0x prefix counts: "0x15"
    // becomes 1 * 16 + 5 = 21, while "11" and "22" are read as decimal.
    std::strcpy(roles[1].projects[0].projectId, "0x15");
    std::strcpy(roles[1].projects[0].projectName, "south");
    std::strcpy(roles[1].projects[1].projectId, "22");
    std::strcpy(roles[1].projects[1].projectName, "west");
    const char* names[] = {"ann", "bob"};
    // The expiry is in milliseconds, here the start of the year 2100 in UTC, and does not fit in
    // 32 bits. The returned id links the request, its message and the later On... call.
    int id = z.ApproveUser(names, 2, 4102444800000LL, roles, 2, &c.queue);
    // iParam0 reports on the exchange itself, while the server's own code arrives in iParam1. A
    // request the server refuses can therefore still have 0 here, as the rename in the next test
    // does.
    ASSERT_EQ(c.finish(id).iParam0, 0);
    // The reply as a whole has error_code 0 although bob was refused, so a caller that looks at
    // the overall code alone would miss him. The 1 passed below matches the length of this array.
    KXWZorvaApproveFail_s fails[1] = {};
    EXPECT_EQ(z.OnApproveUser(fails, 1, id), 0);
    EXPECT_EQ(fails[0].error_code, -80113);
    EXPECT_STREQ(fails[0].username, "bob");

    id = z.QueryUserMenuList("p1", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaMenu_s> menus;
    EXPECT_EQ(z.OnQueryUserMenuList(id, &menus), 0);
    // The menu tree comes back as one flat list with a child directly after its parent: preview,
    // ptz, playback. Two top menus and one child make 3.
    ASSERT_EQ(menus.Count(), 3);
    EXPECT_STREQ(menus.Get(1)->menuUrl, "/p/ptz");
    EXPECT_STREQ(menus.Get(2)->menuName, "playback");

    // -1 is neither answer, so a call that left the variable alone could not pass as granted. The
    // second check starts from the 1 of the first, so its 0 has to be written as well. Both
    // replies have error_code 0; what differs is a result naming a menu against an empty one.
    int32_t granted = -1;
    id = z.UserAuthorityCheck("queryAlarmLog", 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnUserAuthorityCheck(id, &granted), 0);
    EXPECT_EQ(granted, 1);
    id = z.UserAuthorityCheck("systemConfig", 0, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnUserAuthorityCheck(id, &granted), 0);
    EXPECT_EQ(granted, 0);

    id = z.GetModuleSpec(&c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXWZorvaModuleSpec_s spec{};
    EXPECT_EQ(z.OnGetModuleSpec(id, &spec), 0);
    // Lists in the reply turn into arrays and counts: "app/login":[1,2] puts 2 at index 1, and the
    // three entries of searchVideo give a count of 3.
    EXPECT_EQ(spec.aiAppLogin[1], 2);
    EXPECT_EQ(spec.iSearchVideoCount, 3);
    id = z.GetSystemVersion(&c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXWZorvaSystemVersion_s version{};
    EXPECT_EQ(z.OnGetSystemVersion(id, &version), 0);
    EXPECT_STREQ(version.szAppMinimumVersion, "2.0.0");
    id = z.GetServerDetails("mc-1", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXWZorvaServerList_s server{};
    EXPECT_EQ(z.OnGetServerDetails(id, &server), 0);
    // msgReportPort and remoteServerIp sit in the nested config object, yet land in the same flat
    // struct as the outer fields. The reply names no RTSP port, so that field has to end up 0.
    EXPECT_EQ(server.iMsgReportPort, 9100);
    EXPECT_EQ(server.iRtspPort, 0);
    EXPECT_STREQ(server.szRemoteServerIp, "203.0.113.5");

    const std::vector<Seen> seen = peer.requests();
    // ASSERT guards the indexing below, which goes up to 6. The seven are the approval, the menus,
    // two right checks, the module spec, the version and the server details; a call inserted above
    // shifts the positions after it.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_TRUE(sameJson(
        seen[0].body,
        R"({"names":["ann","bob"],"expireTime":4102444800000,"roleInfo":[)"
        R"({"roleId":1,"roleName":"ops","sysDefault":0,"description":"","disabled":false,)"
        R"("checked":false,"projectList":[{"projectId":11,"projectName":"north"}],"menuList":[]},)"
        R"({"roleId":2,"roleName":"view","sysDefault":0,"description":"","disabled":false,)"
        R"("checked":false,"projectList":[{"projectId":21,"projectName":"south"},)"
        R"({"projectId":22,"projectName":"west"}],"menuList":[]}]})"));
    EXPECT_TRUE(sameJson(seen[1].body, R"({"projectId":"p1"})"));
    EXPECT_TRUE(sameJson(seen[2].body, R"({"param":"queryAlarmLog","paramType":0})"));
    EXPECT_EQ(seen[4].path, "/vurn/protocol/v1/getModuleSpec");
    EXPECT_EQ(seen[5].path, "/vurn/systemConfig/v1/getSystemVersion");
    EXPECT_TRUE(sameJson(seen[6].body, R"({"serverId":"mc-1"})"));
}

// Devices and the server's own discovery against the peer: details of a recorder, a rename the
// server refuses (its code resolves to its text), a move, the monitored devices; a discovery
// run, adding two of its devices and the adding result, and the added state of LAN MACs.
TEST(ZorvaManagementPeer, DevicesAndDiscovery) {
    ASSERT_TRUE(certs().made);
    // The discovery result is tied to disc-42, the key that the startDeviceDiscover reply hands
    // out, so the test depends on that key being carried over into the next request.
    ServerPeer peer({
        {"/vurn/deviceManager/v1/getDeviceDetails",
         R"({"error_code":0,"result":{"devId":"n1","deviceCatagory":"nvr","deviceName":"NVR",)"
         R"("deviceStatus":1,"password":"Nvr#Pass1","ipcNum":1,)"
         R"("ipcList":[{"devId":"c1","deviceName":"gate"}]}})"},
        {"/vurn/deviceManager/v1/modifyDeviceDetails", R"({"error_code":-80391})"},
        {"/vurn/deviceManager/v1/moveDeviceListToRegion", R"({"error_code":0})"},
        {"/vurn/storageService/v1/getMonitorDeviceInfoByPage",
         R"({"error_code":0,"result":{"total":1,"list":[{"devId":"c1","deviceStatus":"OFFLINE",)"
         R"("serviceEndTimestamp":"1767225600000","storageStatus":"USING"}]}})"},
        {"/vurn/deviceManager/v1/startDeviceDiscover",
         R"({"error_code":0,"result":{"key":"disc-42"}})"},
        {"/vurn/deviceManager/v1/getDeviceDiscoverResult",
         R"({"error_code":0,"result":{"status":2,"total":2,"list":[)"
         R"({"devId":"x1","deviceCatagory":"ipc","deviceName":"a","deviceType":"t","deviceModel":"m",)"
         R"("ipcNum":0,"videoPort":554,"ip":"192.168.1.10","ipLong":3232235786,"ethernet":"e1",)"
         R"("hasPassword":1},{"devId":"x2","deviceCatagory":"nvr","deviceName":"b",)"
         R"("deviceType":"t","deviceModel":"m","ipcNum":4,"videoPort":554,"ip":"192.168.1.11",)"
         R"("ipLong":3232235787,"ethernet":"e2","hasPassword":0}]}})",
         {},
         "disc-42"},
        {"/vurn/deviceManager/v1/addDeviceList", R"({"error_code":0,"result":{}})"},
        {"/vurn/deviceManager/v1/getAddingDeviceListResult",
         R"({"error_code":0,"result":{"status":3,"successNum":1,"failNum":1},)"
         R"("failList":[{"devId":"x2","error_code":-20571}],)"
         R"("successList":[{"devId":"x1","deviceType":"ipc"}]})"},
        {"/vurn/deviceManager/v1/getAddedStatusByMacList",
         R"({"error_code":0,"result":[{"mac":"00:11:22:33:44:55","addedStatus":1},)"
         R"({"mac":"66:77:88:99:AA:BB","addedStatus":0}]})"},
    });
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    KXWCOMMHLZORVA& z = *c.client;

    int id = z.GetDeviceDetails("n1", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXWZorvaDevice_s device;
    EXPECT_EQ(z.OnGetDeviceDetails(id, &device), 0);
    // The recorder's ipcList becomes the channels list of the device, one entry for each camera in
    // the reply.
    ASSERT_EQ(device.channels.Count(), 1);
    EXPECT_STREQ(device.channels.Get(0)->szDeviceName, "gate");

    id = z.ModifyDeviceDetails("n1", "门口录像机", &c.queue);
    // The message is kept whole because both parameters matter: the exchange worked, so iParam0 is
    // 0, and the refusal shows in iParam1.
    const KXWMsg refused = c.finish(id);
    EXPECT_EQ(refused.iParam0, 0);
    EXPECT_EQ(refused.iParam1, -80391);
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    int level = 0;
    EXPECT_EQ(z.GetErrorMessage(refused.iParam1, text, &level), 0);
    EXPECT_STREQ(text, "设备不支持该操作");

    id = z.MoveDeviceListToRegion({"c1", "c2"}, "7", &c.queue);
    // A move brings back no data to read, so the server's code in iParam1 is the result to check.
    EXPECT_EQ(c.finish(id).iParam1, 0);
    id = z.GetMonitorDeviceInfoByPage("p1", 0, 20, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    std::vector<KXWZorvaMonitorDevice_s> monitored;
    int32_t total = 0;
    EXPECT_EQ(z.OnGetMonitorDeviceInfoByPage(id, &monitored, &total), 0);
    ASSERT_EQ(monitored.size(), 1u);
    // The reply gives the end of service as a text of milliseconds, which needs a 64-bit field,
    // and the storage status as a word: "USING" becomes 1.
    EXPECT_EQ(monitored[0].llServiceEnd, 1767225600000LL);
    EXPECT_EQ(monitored[0].iStorageStatus, 1);

    id = z.StartDeviceDiscover("lan", "", &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char key[KXWZORVA_DISCOVER_KEY_SIZE] = "";
    // ASSERT, since the key read here goes into three later calls: the discovery result, the
    // adding of devices and the adding result.
    ASSERT_EQ(z.OnStartDeviceDiscover(id, key), 0);
    id = z.GetDeviceDiscoverResult(key, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    KXArrayList<KXWZorvaDiscoverDevice_s> found;
    int32_t status = 0;
    EXPECT_EQ(z.OnGetDeviceDiscoverResult(id, &found, &status, &total), 0);
    ASSERT_EQ(found.Count(), 2);
    EXPECT_EQ(found.Get(1)->llIp, 3232235787LL);
    std::vector<std::string> ids;
    for (int i = 0; i < found.Count(); ++i) {
        ids.emplace_back(found.Get(i)->szDevId);
    }
    // Two pairs of credentials follow the project: username and password, then initUsername and
    // initPassword. All four are plain texts, so a swap would compile; the differing passwords let
    // the body check below catch it.
    id = z.AddDeviceList(ids, "p1", "admin", "Dev#Pass1", "admin", "Ini#Pass2", key, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    EXPECT_EQ(z.OnAddDeviceList(id), 0);
    id = z.GetAddingDeviceListResult(key, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    int32_t successes = 0, failures = 0;
    KXArrayList<KXWZorvaDeviceAddFailList_s> fails;
    KXArrayList<KXWZorvaDeviceAddSuccessList_s> added;
    // failList and successList stand beside result in this reply, not inside it. One of the two
    // devices failed although error_code is 0, so the outcome has to be read per device.
    EXPECT_EQ(z.OnGetAddingDeviceListResult(id, &status, &successes, &failures, &fails, &added), 0);
    ASSERT_EQ(fails.Count(), 1);
    // The code of a single device goes through the same lookup as the code of a whole request, and
    // overwrites the earlier text and level.
    EXPECT_EQ(z.GetErrorMessage(fails.Get(0)->iErrorCode, text, &level), 0);
    EXPECT_STREQ(text, "设备离线");
    ASSERT_EQ(added.Count(), 1);
    EXPECT_STREQ(added.Get(0)->szDevId, "x1");

    const char* macs[] = {"00:11:22:33:44:55", "66:77:88:99:AA:BB"};
    id = z.GetAddedStatusByMacList(2, macs, &c.queue);
    ASSERT_EQ(c.finish(id).iParam0, 0);
    char seenMacs[256][KXWZORVA_MAC_TEXT_SIZE] = {};
    int32_t states[256] = {};
    EXPECT_EQ(z.OnGetAddedStatusByMacList(id, seenMacs, states, 256), 0);
    EXPECT_STREQ(seenMacs[1], "66:77:88:99:AA:BB");
    // Row i of seenMacs belongs to states[i]. The array starts zeroed, so the second MAC's 0 would
    // prove nothing; the 1 of the first shows that the states are filled in.
    EXPECT_EQ(states[0], 1);

    const std::vector<Seen> seen = peer.requests();
    // Nine calls were made above, and the checks below index up to 8.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_TRUE(sameJson(seen[1].body, R"({"devId":"n1","deviceName":"门口录像机"})"));
    EXPECT_TRUE(sameJson(seen[2].body, R"({"devIdList":["c1","c2"],"regionId":"7"})"));
    EXPECT_TRUE(sameJson(seen[3].body, R"({"start":0,"limit":20,"filterAnd":{"projectId":"p1"}})"));
    EXPECT_TRUE(sameJson(seen[5].body, R"({"key":"disc-42"})"));
    EXPECT_TRUE(sameJson(seen[6].body, R"({"devIdList":["x1","x2"],"projectId":"p1",)"
                                       R"("username":"admin","password":"Dev#Pass1",)"
                                       R"("initUsername":"admin","initPassword":"Ini#Pass2",)"
                                       R"("key":"disc-42"})"));
    EXPECT_TRUE(sameJson(seen[8].body, R"({"macList":["00:11:22:33:44:55","66:77:88:99:AA:BB"]})"));
}
