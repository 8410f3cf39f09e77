/*
 * Checks the device-group calls of KXWCOMMHLZORVA, both the requests they queue and the replies
 * they read. Two table-driven helpers cover the builders: one expects an id and compares URL and
 * body, the other expects an exact refusal code and an idle queue, each with a new client per row.
 * The later tests keep one client, attach a JSON reply to each request's id and call the matching
 * On... reader. They also pin down what stays in the caller's list or variable when a reply is
 * empty or incomplete.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwcommhlzorva.h"
#include "comm/server/zorva_fixture.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"

using commtest::sameJson;
using zorvatest::OfflineClient;

namespace {

using Strings = std::map<std::string, std::string>;
using Flags = std::map<std::string, int8_t>;
using Times = std::map<std::string, int64_t>;

struct BuilderCase {
    const char* what;
    std::function<int(KXWCOMMHLZORVA&)> build;
    const char* url;
    std::string body;
};

// ASSERT_GE leaves only this helper, not the test that called it, and it needs a void function to
// do so. A row that is refused therefore skips the remaining rows, while the calling test goes on.
void expectBuilt(const std::vector<BuilderCase>& cases) {
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        const int id = c.build(*offline.client);
        ASSERT_GE(id, 0);
        EXPECT_EQ(offline.method(id)->iTimeout, 5000);
        EXPECT_STREQ(offline.head(id).szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
}

struct RefusalCase {
    const char* what;
    std::function<int(KXWCOMMHLZORVA&)> build;
    int expected;
};

// Each refusal returns its code and leaves nothing queued.
void expectRefused(const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineClient offline;
        // The code is compared exactly, because callers use it to look up the text for the user; a
        // different negative value would lead to another message or to none.
        EXPECT_EQ(c.build(*offline.client), c.expected);
        EXPECT_EQ(offline.comm()->IsIdle(), 1);
    }
}

// Each id occupies a fixed row of 64 bytes, and the number of rows in use is passed separately.
// Being at namespace scope, the array can be used by lambdas that capture nothing.
const char kTwoIds[2][64] = {"d1", "d2"};

}  // namespace

// The group builders go to the account module with exactly their values; a group without
// devices still names an empty "devIdList".
TEST(ZorvaGroups, BuildersUrlAndBody) {
    // A null id array is accepted as long as the count is 0 and then becomes an empty JSON array.
    // The refusal test below shows that the same null with a count of 2 gives -1.
    expectBuilt({
        {"list", [](KXWCOMMHLZORVA& c) { return c.GetDeviceGroupList(nullptr); },
         "/vurn/account/v1/getDeviceGroupList", "{}"},
        {"page", [](KXWCOMMHLZORVA& c) { return c.GetDeviceListInGroup(7, 10, 10, nullptr); },
         "/vurn/account/v1/getDeviceListInGroup",
         R"({"deviceGroupId":7,"orderId":10,"limit":10})"},
        {"add without devices",
         [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("hall", 4, 30, nullptr, 0, nullptr); },
         "/vurn/account/v1/addDeviceGroup",
         R"({"deviceGroupName":"hall","screenCount":4,"touringInterval":30,"devIdList":[]})"},
        {"add two of the devices",
         [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("hall", 1, 5, kTwoIds, 2, nullptr); },
         "/vurn/account/v1/addDeviceGroup",
         R"({"deviceGroupName":"hall","screenCount":1,"touringInterval":5,)"
         R"("devIdList":["d1","d2"]})"},
        {"change",
         [](KXWCOMMHLZORVA& c) {
             // The array holds two ids but the count is 1, so only "d1" may appear in the body.
             return c.UpdateDeviceGroup(9, "门厅", 9, 60, kTwoIds, 1, nullptr);
         },
         "/vurn/account/v1/updateDeviceGroup",
         R"({"deviceGroupId":9,"deviceGroupName":"门厅","screenCount":9,"touringInterval":60,)"
         R"("devIdList":["d1"]})"},
        {"delete", [](KXWCOMMHLZORVA& c) { return c.DeleteDeviceGroup(9, nullptr); },
         "/vurn/account/v1/deleteDeviceGroup", R"({"deviceGroupId":9})"},
    });
}

// A group name over 32 bytes or made of blanks is refused with the code whose text the
// property table gives; missing arguments give -1.
TEST(ZorvaGroups, NameRulesAndRefusals) {
    const std::string longName(33, 'g');
    // Eleven characters of Chinese are 33 bytes: over the limit as well.
    std::string longChinese;
    // The limit counts bytes, not characters: in UTF-8 ten of these make 30 bytes and would still
    // fit into 32, and the eleventh brings the name to 33.
    for (int i = 0; i < 11; ++i) {
        longChinese += "门";
    }
    // The lambdas with [&] refer to the local names above. That works because expectRefused runs
    // every row before it returns.
    expectRefused({
        {"33 characters",
         [&](KXWCOMMHLZORVA& c) {
             return c.AddDeviceGroup(longName.c_str(), 1, 1, nullptr, 0, nullptr);
         },
         -4},
        {"33 bytes of Chinese",
         [&](KXWCOMMHLZORVA& c) {
             return c.UpdateDeviceGroup(1, longChinese.c_str(), 1, 1, nullptr, 0, nullptr);
         },
         -4},
        {"blanks", [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("   ", 1, 1, nullptr, 0, nullptr); },
         -8},
        {"empty", [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("", 1, 1, nullptr, 0, nullptr); },
         -7},
        {"null name",
         [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup(nullptr, 1, 1, nullptr, 0, nullptr); }, -1},
        {"ids missing",
         [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("a", 1, 1, nullptr, 2, nullptr); }, -1},
        {"negative count",
         [](KXWCOMMHLZORVA& c) { return c.AddDeviceGroup("a", 1, 1, kTwoIds, -1, nullptr); }, -1},
        {"limit over 1000",
         [](KXWCOMMHLZORVA& c) { return c.GetDeviceListInGroup(1, 0, 1001, nullptr); }, -2},
    });
    OfflineClient offline;
    const CommConfig& schema = offline.schema.config;
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    // The lookup takes the code together with the key and the method name. The codes used here, -4
    // and -8, are the ones the builder returned for the long and the blank name above.
    EXPECT_EQ(schema.GetKeyPropertyErrorMessage(-4, "deviceGroupName", "addDeviceGroup", text), 0);
    EXPECT_STREQ(text, "最长32位字符，一个中文占3位字符");
    EXPECT_EQ(schema.GetKeyPropertyErrorMessage(-8, "deviceGroupName", "addDeviceGroup", text), 0);
    EXPECT_STREQ(text, "名称不能全是空格");
    for (int i = 0; i < schema.iMaxPropertyError; ++i) {
        const char* rowText = schema.pPropertyErrors[i].szText;
        // Rows without a text are passed over first, since strcmp must not be given a null
        // pointer. The level is then checked in every row that carries one of the two texts,
        // whichever key it belongs to.
        if (rowText != nullptr && (std::strcmp(rowText, "名称不能全是空格") == 0 ||
                                   std::strcmp(rowText, "最长32位字符，一个中文占3位字符") == 0)) {
            EXPECT_EQ(schema.pPropertyErrors[i].iLevel, 1);
        }
    }
}

// The group list appends to what the list holds, cuts names to the record, and leaves the list
// alone for a reply without groups.
TEST(ZorvaGroups, GroupListAppends) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // Exactly the schema's maximum of 128 characters, so the name is accepted and then cut to the
    // 35 characters the record holds. With one more character, as at the end of this test, it is
    // refused instead of cut.
    const std::string longName(128, 'n');
    KXArrayList<KXWZorvaTourGroup_s> groups;
    // The same two groups are read twice into one list and nothing is merged, giving 2 + 2 = 4
    // entries. Index 2 is thus group 1 again, from the second round. A caller who wants a fresh
    // list has to empty it first.
    for (int round = 0; round < 2; ++round) {
        const int id = c.GetDeviceGroupList(nullptr);
        ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"deviceGroupList":[)"
                                    R"({"deviceGroupId":1,"deviceGroupName":")" +
                                        longName +
                                        R"(","screenCount":4,"touringInterval":30,)"
                                        R"("deviceGroupSize":2},)"
                                        R"({"deviceGroupId":2,"deviceGroupName":"b",)"
                                        R"("screenCount":1,"touringInterval":5,"deviceGroupSize":0}]}})"),
                  0);
        EXPECT_EQ(c.OnGetDeviceGroupList(id, &groups), 0);
    }
    ASSERT_EQ(groups.Count(), 4);
    EXPECT_EQ(groups.Get(2)->deviceGroupId, 1);
    EXPECT_EQ(std::string(groups.Get(0)->deviceGroupName), std::string(35, 'n'));
    EXPECT_EQ(groups.Get(0)->screenCount, 4);
    EXPECT_EQ(groups.Get(0)->touringInterval, 30);
    EXPECT_EQ(groups.Get(0)->deviceGroupSize, 2);
    // This reply gives only the number of devices: deviceGroupSize is 2 while the group's own list
    // stays empty. The devices come from GetDeviceListInGroup.
    EXPECT_EQ(groups.Get(0)->devices.Count(), 0);
    EXPECT_STREQ(groups.Get(3)->deviceGroupName, "b");

    const int empty = c.GetDeviceGroupList(nullptr);
    ASSERT_EQ(offline.reply(empty, R"({"error_code":0,"result":{"deviceGroupList":[]}})"), 0);
    EXPECT_EQ(c.OnGetDeviceGroupList(empty, &groups), 0);
    EXPECT_EQ(groups.Count(), 4);
    EXPECT_EQ(c.OnGetDeviceGroupList(empty, nullptr), -1);

    // A name over the schema's 128 characters is refused: the field keeps its default and the
    // result turns negative; the group is still appended.
    const int bad = c.GetDeviceGroupList(nullptr);
    ASSERT_EQ(offline.reply(bad, R"({"error_code":0,"result":{"deviceGroupList":[)"
                                 R"({"deviceGroupId":5,"deviceGroupName":")" +
                                     std::string(129, 'z') +
                                     R"(","screenCount":1,"touringInterval":1,)"
                                     R"("deviceGroupSize":3}]}})"),
              0);
    EXPECT_LT(c.OnGetDeviceGroupList(bad, &groups), 0);
    ASSERT_EQ(groups.Count(), 5);
    // The fields around the refused name are still read: id 5 and size 3 arrive, and only the name
    // stays empty.
    EXPECT_EQ(groups.Get(4)->deviceGroupId, 5);
    EXPECT_STREQ(groups.Get(4)->deviceGroupName, "");
    EXPECT_EQ(groups.Get(4)->deviceGroupSize, 3);
}

// A group's devices: names cut to the record, the group's last position read, and the adding
// and changing replies' group id from the top-level "result" object.
TEST(ZorvaGroups, DevicesAndGroupIds) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    const std::string project(512, 'p');
    int id = c.GetDeviceListInGroup(3, 0, 10, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"currentOrderId":12,"deviceList":[)"
                                R"({"devId":"d1","deviceName":"cam","orderId":1,"projectName":")" +
                                    project + R"(","regionName":"r"},)"
                                    R"({"devId":"d2","deviceName":"cam2","orderId":12,)"
                                    R"("projectName":"p","regionName":"r2"}]}})"),
              0);
    KXArrayList<KXWZorvaTourGroupDevice_s> devices;
    int32_t current = 0;
    EXPECT_EQ(c.OnGetDeviceListInGroup(id, &devices, &current), 0);
    // The position comes from currentOrderId and is not the number of devices, which is only 2
    // here.
    EXPECT_EQ(current, 12);
    ASSERT_EQ(devices.Count(), 2);
    EXPECT_EQ(std::string(devices.Get(0)->projectName), std::string(127, 'p'));
    EXPECT_EQ(devices.Get(1)->orderId, 12);
    EXPECT_STREQ(devices.Get(1)->regionName, "r2");
    // The last device's place (12) is beyond the count (2): the next page starts there.
    EXPECT_EQ(KXWZorvaTourGroupNextOrderId(devices), 12);
    EXPECT_EQ(c.OnGetDeviceListInGroup(id, nullptr, &current), -1);

    id = c.AddDeviceGroup("hall", 1, 1, nullptr, 0, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"deviceGroupId":41},)"
                                R"("failList":[{"devId":"x","devName":"y","errorCode":-1}]})"),
              0);
    int32_t groupId = 0;
    // The reply also lists a device that failed, but the result is still 0 and this reader hands
    // out nothing except the group id.
    EXPECT_EQ(c.OnAddDeviceGroup(id, &groupId), 0);
    EXPECT_EQ(groupId, 41);
    id = c.UpdateDeviceGroup(41, "hall", 1, 1, nullptr, 0, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{}})"), 0);
    // The reply has no deviceGroupId. The result turns negative and groupId keeps the 41 from
    // before, so a caller must check the result before trusting the variable.
    EXPECT_LT(c.OnUpdateDeviceGroup(id, &groupId), 0);
    EXPECT_EQ(groupId, 41);
    EXPECT_EQ(c.OnAddDeviceGroup(id, nullptr), -1);
    id = c.DeleteDeviceGroup(41, nullptr);
    // A deletion is answered without any "result" object; error_code 0 alone is enough for the
    // reader to return 0.
    ASSERT_EQ(offline.reply(id, R"({"error_code":0})"), 0);
    EXPECT_EQ(c.OnDeleteDeviceGroup(id), 0);
}
