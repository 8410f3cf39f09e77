/*
 * Checks the device requests of KXWCOMMHLZORVA and the readers of their answers through
 * OfflineClient, with fixed JSON text in place of a server's answers. Two table-driven tests cover
 * building: one compares the URL and body of accepted requests, the other the return code of
 * refused ones. The remaining tests follow one path: a builder returns an id, offline.reply
 * attaches an answer to that id, and the matching On... method reads it into the caller's record.
 * The reply must come before the read, and the same id must be used for both. Each test creates
 * its own client, so no state passes between tests.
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

// One accepted request. The build function runs against a fresh client and must return a
// non-negative id, through which the request is then looked up. The URL is compared as exact text,
// the body through sameJson.
struct BuilderCase {
    const char* what;
    std::function<int(KXWCOMMHLZORVA&)> build;
    const char* url;
    const char* body;
};

// One refused request. The exact code is compared, not just its sign, so a row fails if a
// different check turns the request down.
struct RefusalCase {
    const char* what;
    std::function<int(KXWCOMMHLZORVA&)> build;
    int expected;
};

// Builds a details answer that carries camera-list keys and video-point keys together, whatever
// the category, so a test can see which ones the reader leaves alone. Both arguments are pasted in
// unescaped: the category must need no JSON escaping, and a non-empty extra must begin with a
// comma because it follows the last key of "result".
std::string details(const char* category, const std::string& extra) {
    return std::string(R"({"error_code":0,"result":{"devId":"d1","deviceCatagory":")") + category +
           R"(","deviceName":"front","deviceType":"t","deviceModel":"m","projectId":"p",)"
           R"("regionId":"12","parentId":"root","firmVersion":"f","hardVersion":"h",)"
           R"("ethernet":"AA:BB:CC:DD:EE:FF","ip":"10.0.0.9","deviceStatus":1,"password":"pw123456",)"
           R"("ipcNum":2,"ipcList":[{"devId":"c1","deviceName":"cam 1"},{"devId":"c2","deviceName":"cam 2"}],)"
           R"("protocol":"onvif","channel":3,"removed":1)" +
           extra + "}}";
}

}  // namespace

// Each device builder goes to its method's URL (module and version) with exactly its keys.
TEST(ZorvaDevices, BuildersUrlAndBody) {
    // Several rows fix how absent arguments are treated, and this differs by argument. An empty
    // storage device id drops "storageDevId" from the body, but an empty device list is still sent
    // as [].
    const std::vector<BuilderCase> cases = {
        {"details", [](KXWCOMMHLZORVA& c) { return c.GetDeviceDetails("d1", nullptr); },
         "/vurn/deviceManager/v1/getDeviceDetails", R"({"devId":"d1"})"},
        {"rename", [](KXWCOMMHLZORVA& c) { return c.ModifyDeviceDetails("d1", "门口", nullptr); },
         "/vurn/deviceManager/v1/modifyDeviceDetails", R"({"devId":"d1","deviceName":"门口"})"},
        {"move to project",
         [](KXWCOMMHLZORVA& c) {
             return c.MoveDeviceListToProject({"d1", "d2"}, "p1", nullptr);
         },
         "/vurn/deviceManager/v1/moveDeviceListToProject",
         R"({"devIdList":["d1","d2"],"projectId":"p1"})"},
        {"move nothing to a region",
         [](KXWCOMMHLZORVA& c) { return c.MoveDeviceListToRegion({}, "12", nullptr); },
         "/vurn/deviceManager/v1/moveDeviceListToRegion", R"({"devIdList":[],"regionId":"12"})"},
        {"device list of a project",
         [](KXWCOMMHLZORVA& c) { return c.GetDeviceList("p1", 0, 20, nullptr, nullptr, nullptr); },
         "/vurn/deviceManager/v1/getDeviceList",
         R"({"start":0,"limit":20,"filterAnd":{"projectId":"p1"}})"},
        {"device list by MAC and code",
         [](KXWCOMMHLZORVA& c) {
             // An empty project id stays in the filter as "", whereas in the row above the null
             // MAC and code leave their keys out altogether.
             return c.GetDeviceList("", 5, 10, nullptr, "AA:BB:CC:DD:EE:FF", "X9");
         },
         "/vurn/deviceManager/v1/getDeviceList",
         R"({"start":5,"limit":10,"filterAnd":{"projectId":"","ethernet":"AA:BB:CC:DD:EE:FF",)"
         R"("deviceCode":"X9"}})"},
        {"by MAC",
         [](KXWCOMMHLZORVA& c) { return c.GetDeviceInfoByMac("AA:BB:CC:DD:EE:FF", nullptr); },
         "/vurn/deviceManager/v1/getDeviceInfoByMac", R"({"deviceMac":"AA:BB:CC:DD:EE:FF"})"},
        {"synchronise", [](KXWCOMMHLZORVA& c) { return c.SyncDevInfo("p1", nullptr); },
         "/vurn/deviceManager/v1/syncDevInfo", R"({"projectId":"p1"})"},
        {"synchronisation state", [](KXWCOMMHLZORVA& c) { return c.SyncDevInfoStatus(nullptr); },
         "/vurn/deviceManager/v1/syncDevInfoStatus", "{}"},
        {"credential check",
         [](KXWCOMMHLZORVA& c) { return c.CheckDevice("d1", "admin", "abc123", nullptr); },
         "/vurn/deviceManager/v1/checkDevice",
         R"({"devId":"d1","username":"admin","password":"abc123"})"},
        {"monitor page without device and region",
         [](KXWCOMMHLZORVA& c) {
             // A null device and region -1 both drop their keys, leaving only the project in the
             // filter.
             return c.GetMonitorDeviceInfoByPage(nullptr, "p1", -1, 0, 10, nullptr);
         },
         "/vurn/storageService/v1/getMonitorDeviceInfoByPage",
         R"({"start":0,"limit":10,"filterAnd":{"projectId":"p1"}})"},
        {"monitor page of a device in a region",
         [](KXWCOMMHLZORVA& c) {
             // Region 0 is a real value and must reach the body; only the -1 of the previous row
             // means no region. A check such as "greater than 0" in the builder would break this
             // row.
             return c.GetMonitorDeviceInfoByPage("d1", "p1", 0, 0, 10, nullptr);
         },
         "/vurn/storageService/v1/getMonitorDeviceInfoByPage",
         R"({"start":0,"limit":10,"filterAnd":{"devId":"d1","projectId":"p1","regionId":0}})"},
        {"monitor page, project form",
         [](KXWCOMMHLZORVA& c) { return c.GetMonitorDeviceInfoByPage("p2", 10, 5, nullptr); },
         "/vurn/storageService/v1/getMonitorDeviceInfoByPage",
         R"({"start":10,"limit":5,"filterAnd":{"projectId":"p2"}})"},
        {"download address without storage device",
         [](KXWCOMMHLZORVA& c) { return c.GetDownLoadUrl("v1", "", "main", "s1", nullptr); },
         "/vurn/playback/v1/getDownLoadUrl",
         R"({"videoDevId":"v1","storageType":"main","sessionId":"s1"})"},
        {"download address, all four",
         [](KXWCOMMHLZORVA& c) { return c.GetDownLoadUrl("v1", "n1", "main", "s1", nullptr); },
         "/vurn/playback/v1/getDownLoadUrl",
         R"({"videoDevId":"v1","storageDevId":"n1","storageType":"main","sessionId":"s1"})"},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        const int id = c.build(*offline.client);
        // The id is used for the lookups below, so a refused request ends the whole test here and
        // the later rows do not run.
        ASSERT_GE(id, 0);
        EXPECT_EQ(offline.method(id)->iTimeout, 5000);
        EXPECT_STREQ(offline.head(id).szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
}

// Refused requests send nothing; a device name over 32 characters has its user text.
TEST(ZorvaDevices, RefusedRequestsSendNothing) {
    // One character over the limit of 32. The lambda below captures it by reference, so it has to
    // outlive the table.
    const std::string name33(33, 'n');
    // The codes tell the causes apart: -1 for a required argument that is null, -2 for a page of
    // 101, -3 for a 5-character password, -4 for a name that is too long, -7 for an empty id in a
    // list and -8 for a blank name.
    const std::vector<RefusalCase> cases = {
        {"rename with 33 characters",
         [&](KXWCOMMHLZORVA& c) { return c.ModifyDeviceDetails("d1", name33.c_str(), nullptr); },
         -4},
        {"rename to blanks",
         [](KXWCOMMHLZORVA& c) { return c.ModifyDeviceDetails("d1", "   ", nullptr); }, -8},
        {"device list without project",
         [](KXWCOMMHLZORVA& c) {
             // Null is refused here although an empty project id is accepted in the builder table,
             // so the two must not be treated alike.
             return c.GetDeviceList(nullptr, 0, 20, nullptr, nullptr, nullptr);
         },
         -1},
        {"device list of 101",
         [](KXWCOMMHLZORVA& c) { return c.GetDeviceList("p", 0, 101, nullptr, nullptr, nullptr); },
         -2},
        {"5-character device password",
         [](KXWCOMMHLZORVA& c) { return c.CheckDevice("d1", "admin", "12345", nullptr); }, -3},
        {"check without user",
         [](KXWCOMMHLZORVA& c) { return c.CheckDevice("d1", nullptr, "123456", nullptr); }, -1},
        {"move with an empty id",
         [](KXWCOMMHLZORVA& c) {
             // A single empty id refuses the whole list, valid "d1" included; it is not skipped.
             return c.MoveDeviceListToRegion({"d1", ""}, "1", nullptr);
         },
         -7},
        {"move without project",
         [](KXWCOMMHLZORVA& c) { return c.MoveDeviceListToProject({"d1"}, nullptr, nullptr); }, -1},
        {"download address without session text",
         [](KXWCOMMHLZORVA& c) { return c.GetDownLoadUrl("v", "", "", nullptr, nullptr); }, -1},
        {"monitor page without project",
         [](KXWCOMMHLZORVA& c) {
             return c.GetMonitorDeviceInfoByPage("d", nullptr, 1, 0, 10, nullptr);
         },
         -1},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        EXPECT_EQ(c.build(*offline.client), c.expected);
        // A refusal must also leave the engine idle, with no request pending behind the error
        // code.
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
    }
    OfflineClient offline;
    const CommConfig& schema = offline.schema.config;
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    // Looks up the user text by the same -4 that the rename row returns, together with the key and
    // the method name. The text says that 32 characters have been exceeded.
    EXPECT_EQ(schema.GetKeyPropertyErrorMessage(-4, "deviceName", "modifyDeviceDetails", text), 0);
    EXPECT_STREQ(text, "已超出32个字符");
    // Starts at 0 so that a missing entry fails the check for level 1. Entries may have no text,
    // hence the null test before strcmp. If several entries share the text, the last one decides.
    int level = 0;
    for (int i = 0; i < schema.iMaxPropertyError; ++i) {
        if (schema.pPropertyErrors[i].szText != nullptr &&
            std::strcmp(schema.pPropertyErrors[i].szText, "已超出32个字符") == 0) {
            level = schema.pPropertyErrors[i].iLevel;
        }
    }
    EXPECT_EQ(level, 1);
}

// Details: a recorder's cameras from "ipcList" (a second read on the same record starts from
// an empty list), a video point's own keys, any other category only the common keys.
TEST(ZorvaDevices, DetailsByCategory) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // One record serves every read in this test, so values left over from an earlier answer would
    // show up in a later check.
    KXWZorvaDevice_s device;
    // The second round would count 4 cameras instead of 2 if the reader appended to the list
    // already in the record.
    for (int round = 0; round < 2; ++round) {
        const int id = c.GetDeviceDetails("d1", nullptr);
        ASSERT_EQ(offline.reply(id, details("NVR-8", "")), 0);
        EXPECT_EQ(c.OnGetDeviceDetails(id, &device), 0);
        EXPECT_EQ(device.iIpcNum, 2);
        ASSERT_EQ(device.channels.Count(), 2);
        EXPECT_STREQ(device.channels.Get(1)->szDevId, "c2");
        EXPECT_STREQ(device.channels.Get(1)->szDeviceName, "cam 2");
        EXPECT_STREQ(device.szPassword, "pw123456");
        EXPECT_STREQ(device.szMac, "AA:BB:CC:DD:EE:FF");
        EXPECT_STREQ(device.szRegionId, "12");
        // The answer does contain "onvif", but for a recorder the protocol key is not taken over.
        EXPECT_STREQ(device.szProtocol, "");
    }
    int id = c.GetDeviceDetails("d1", nullptr);
    ASSERT_EQ(offline.reply(id, details("VIDEOPOINT-1", "")), 0);
    EXPECT_EQ(c.OnGetDeviceDetails(id, &device), 0);
    // The record still held two cameras from the recorder rounds, and this answer again lists two
    // with "ipcNum" 2. Both zeros therefore show that old values are cleared and the recorder keys
    // ignored.
    EXPECT_EQ(device.channels.Count(), 0);
    EXPECT_EQ(device.iIpcNum, 0);
    EXPECT_STREQ(device.szProtocol, "onvif");
    EXPECT_EQ(device.iChannel, 3);
    EXPECT_EQ(device.iRemoved, 1);
    id = c.GetDeviceDetails("d1", nullptr);
    ASSERT_EQ(offline.reply(id, details("ipc", "")), 0);
    EXPECT_EQ(c.OnGetDeviceDetails(id, &device), 0);
    EXPECT_STREQ(device.szDeviceName, "front");
    EXPECT_EQ(device.iStatus, 1);
    // The previous read left channel 3 and "onvif", and this answer repeats them. The reader has
    // to reset these fields and then skip the keys for this category.
    EXPECT_EQ(device.iChannel, 0);
    EXPECT_STREQ(device.szProtocol, "");
    EXPECT_EQ(c.OnGetDeviceDetails(id, nullptr), -1);
}

// Device list, lookup by MAC and synchronisation state.
TEST(ZorvaDevices, ListLookupAndSync) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetDeviceList("p1", 0, 20, nullptr, nullptr, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"total":7,"list":[)"
                                R"({"devId":"a","deviceName":"A","deviceStatus":"online",)"
                                R"("deviceType":"ipc","ipAddress":"10.0.0.1","deviceModel":"M1",)"
                                R"("macAddress":"00-11-22-33-44-55"},)"
                                R"({"devId":"b","deviceName":"B","deviceStatus":"offline"}]}})"),
              0);
    KXArrayList<KXWZorvaDevice_s> devices;
    int32_t total = 0;
    EXPECT_EQ(c.OnGetDeviceList(id, &devices, &total), 0);
    // The total comes from the answer's own key and is not the number of entries: 7 against the 2
    // in this list.
    EXPECT_EQ(total, 7);
    ASSERT_EQ(devices.Count(), 2);
    // The status arrives here as a word, "online" giving 1 and "offline" 0, while the details
    // answer carries a number. The address keys differ too: "ipAddress" and "macAddress" fill the
    // same fields as "ip" and "ethernet" there.
    EXPECT_EQ(devices.Get(0)->iStatus, 1);
    EXPECT_STREQ(devices.Get(0)->szIp, "10.0.0.1");
    EXPECT_STREQ(devices.Get(0)->szMac, "00-11-22-33-44-55");
    // The second entry has only an id, a name and a status; its missing keys do not make the read
    // fail.
    EXPECT_EQ(devices.Get(1)->iStatus, 0);
    EXPECT_EQ(c.OnGetDeviceList(id, nullptr, &total), -1);

    id = c.GetDeviceInfoByMac("m", nullptr);
    ASSERT_EQ(
        offline.reply(id, R"({"error_code":0,"result":{"devId":"a","deviceName":"A",)"
                          R"("parentId":"r","projectId":"p","regionId":"3","deviceCatagory":"ipc",)"
                          R"("deviceType":"t","deviceModel":"m","firmVersion":"f",)"
                          R"("hardVersion":"h","ethernet":"e","ip":"1.1.1.1"}})"),
        0);
    KXWZorvaDeviceInfo_s info{};
    EXPECT_EQ(c.OnGetDeviceInfoByMac(id, &info), 0);
    EXPECT_STREQ(info.szRegionId, "3");
    EXPECT_STREQ(info.szIp, "1.1.1.1");
    id = c.GetDeviceInfoByMac("m", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"devId":"z"}})"), 0);
    // Missing keys give a negative result, yet the id that was present has already been written.
    // After a failure the record can hold a mix of new and old values.
    EXPECT_LT(c.OnGetDeviceInfoByMac(id, &info), 0);
    EXPECT_STREQ(info.szDevId, "z");

    id = c.SyncDevInfoStatus(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"percent":40}})"), 0);
    int32_t percent = 0;
    EXPECT_EQ(c.OnSyncDevInfoStatus(id, &percent), 0);
    EXPECT_EQ(percent, 40);
    id = c.SyncDevInfoStatus(nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{}})"), 0);
    EXPECT_LT(c.OnSyncDevInfoStatus(id, &percent), 0);
    // Without "percent" in the answer the caller's variable keeps the 40 from the read before.
    EXPECT_EQ(percent, 40);
    EXPECT_EQ(c.OnSyncDevInfoStatus(id, nullptr), -1);
}

// Monitored devices: the service end as a 64-bit number from its text, the enumerations by
// their words; the download address.
TEST(ZorvaDevices, MonitorPageAndDownloadUrl) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.GetMonitorDeviceInfoByPage("p1", 0, 10, nullptr);
    ASSERT_EQ(
        offline.reply(id, R"({"error_code":0,"result":{"total":1,"list":[{"devId":"d1",)"
                          R"("deviceName":"n","serviceId":"s","productId":4,"productName":"pn",)"
                          R"("availPackageNum":2,"parentId":"pa","parentName":"pan",)"
                          R"("deviceStatus":"ONLINE","deviceType":"ipc",)"
                          R"("serviceEndTimestamp":"4102444800000","remainTime":30,)"
                          R"("storageStatus":"UNPAID"}]}})"),
        0);
    std::vector<KXWZorvaMonitorDevice_s> devices;
    int32_t total = 0;
    EXPECT_EQ(c.OnGetMonitorDeviceInfoByPage(id, &devices, &total), 0);
    EXPECT_EQ(total, 1);
    ASSERT_EQ(devices.size(), 1u);
    // The value is quoted text in the answer and far above the 32-bit maximum of 2147483647, so
    // parsing through a 32-bit integer would lose it.
    EXPECT_EQ(devices[0].llServiceEnd, 4102444800000LL);
    // "UNPAID" maps to 5. The device status is the upper-case "ONLINE" here and must give 1, like
    // the lower-case word in the device list.
    EXPECT_EQ(devices[0].iStorageStatus, 5);
    EXPECT_EQ(devices[0].iDeviceStatus, 1);
    EXPECT_EQ(devices[0].iProductId, 4);
    EXPECT_EQ(devices[0].iAvailPackageNum, 2);
    EXPECT_EQ(devices[0].iRemainTime, 30);
    EXPECT_STREQ(devices[0].szParentName, "pan");
    EXPECT_EQ(c.OnGetMonitorDeviceInfoByPage(id, nullptr, &total), -1);

    // Empty storage device and type are accepted; only the null session text in the refusal table
    // is turned down.
    id = c.GetDownLoadUrl("v1", "", "", "s1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"url":"rtsp://10.0.0.1/rec"}})"), 0);
    char url[KXWZORVA_URL_SIZE] = "";
    EXPECT_EQ(c.OnGetDownLoadUrl(id, url), 0);
    EXPECT_STREQ(url, "rtsp://10.0.0.1/rec");
    id = c.GetDownLoadUrl("v1", "", "", "s1", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{}})"), 0);
    EXPECT_LT(c.OnGetDownLoadUrl(id, url), 0);
    // A failed read leaves the earlier address in the buffer, so callers must go by the return
    // code and not by whether the buffer holds text.
    EXPECT_STREQ(url, "rtsp://10.0.0.1/rec");
}
