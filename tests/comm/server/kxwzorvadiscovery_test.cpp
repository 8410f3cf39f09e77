/*
 * Drives the discovery, adding and added-status calls of KXWCOMMHLZORVA with replies supplied by
 * the test itself. A builder call returns an id; the test inspects the queued request under that
 * id, or hands it a JSON reply and passes the same id to the matching On... reader. The small
 * tests check request bodies, refusal codes and field values. The oversized test then runs one
 * client through a table of readers, looking at bytes around the records and at cut lengths, and
 * the final test searches the captured log for passwords.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// The adding builder scores this password 3. That value matters in the refusal table, where it is
// combined with the second password's code.
constexpr char kGood[] = "Good#Pass1";
constexpr char kInit[] = "Init$Pass2";

// Joins item(0) to item(n-1) with commas but adds no brackets, so the caller decides what encloses
// them. There is no trailing comma, which JSON would reject: three numbers give "0,1,2", and n of
// 0 gives an empty text.
std::string repeatJoined(int n, const std::function<std::string(int)>& item) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += (i ? "," : "") + item(i);
    }
    return out;
}

// Bytes around a record that no reader may touch.
constexpr unsigned char kGuard = 0x5A;
// Holds a record between two 16-byte runs of a known value, so that a write just past either end
// changes a byte that intact() looks at. T may also be an array type, as with the char buffers and
// the three-slot failure array below.
template <typename T>
struct Guarded {
    unsigned char before[16];
    T record;
    unsigned char after[16];
    // Only the guards are filled here. A plain record keeps whatever bytes it had, so a test that
    // expects an unwritten field to be empty must zero the record first.
    Guarded() {
        std::memset(before, kGuard, sizeof(before));
        std::memset(after, kGuard, sizeof(after));
    }
    // One index walks both guards, which works only while the two arrays have the same size.
    bool intact() const {
        for (size_t i = 0; i < sizeof(before); ++i) {
            if (before[i] != kGuard || after[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// Each discovery and adding builder goes to its method's URL with exactly its keys.
TEST(ZorvaDiscovery, BuildersUrlAndBody) {
    // Each row carries its own build call, so one loop can check builders with different
    // signatures. The expected body is matched with sameJson instead of a text comparison.
    struct Case {
        const char* what;
        std::function<int(KXWCOMMHLZORVA&)> build;
        const char* url;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"start", [](KXWCOMMHLZORVA& c) { return c.StartDeviceDiscover("lan", "ipc", nullptr); },
         "/vurn/deviceManager/v1/startDeviceDiscover",
         R"({"discoverType":"lan","deviceCatagory":"ipc"})"},
        {"result", [](KXWCOMMHLZORVA& c) { return c.GetDeviceDiscoverResult("k1", nullptr); },
         "/vurn/deviceManager/v1/getDeviceDiscoverResult", R"({"key":"k1"})"},
        {"add",
         [](KXWCOMMHLZORVA& c) {
             // All the values differ, so two swapped arguments would show up in the body. In order
             // they become devIdList, projectId, username, password, initUsername, initPassword
             // and key.
             return c.AddDeviceList({"d1", "d2"}, "p1", "admin", kGood, "root", kInit, "k1",
                                    nullptr);
         },
         "/vurn/deviceManager/v1/addDeviceList",
         R"({"devIdList":["d1","d2"],"projectId":"p1","username":"admin","password":"Good#Pass1",)"
         R"("initUsername":"root","initPassword":"Init$Pass2","key":"k1"})"},
        {"adding result",
         [](KXWCOMMHLZORVA& c) { return c.GetAddingDeviceListResult("k1", nullptr); },
         "/vurn/deviceManager/v1/getAddingDeviceListResult", R"({"key":"k1"})"},
        {"added status of no MAC",
         [](KXWCOMMHLZORVA& c) { return c.GetAddedStatusByMacList(0, nullptr, nullptr); },
         "/vurn/deviceManager/v1/getAddedStatusByMacList", R"({"macList":[]})"},
        {"added status of two MACs",
         [](KXWCOMMHLZORVA& c) {
             // This pointer array ends with the lambda, while the body is read afterwards in the
             // loop. The expected body therefore also requires that the builder does not depend on
             // the caller's array once it has returned.
             const char* macs[] = {"00:11:22:33:44:55", "66:77:88:99:AA:BB"};
             return c.GetAddedStatusByMacList(2, macs, nullptr);
         },
         "/vurn/deviceManager/v1/getAddedStatusByMacList",
         R"({"macList":["00:11:22:33:44:55","66:77:88:99:AA:BB"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client for each row keeps requests of earlier rows out of the one being inspected.
        OfflineClient offline;
        const int id = c.build(*offline.client);
        // The id selects the method, header and body below, so a negative refusal code must stop
        // the test before it is used as one.
        ASSERT_GE(id, 0);
        EXPECT_EQ(offline.method(id)->iTimeout, 5000);
        EXPECT_STREQ(offline.head(id).szURL, c.url);
        EXPECT_TRUE(sameJson(offline.body(id), c.body));
    }
}

// Adding refuses short passwords and names with a blank; a password's positive strength is no
// refusal.
TEST(ZorvaDiscovery, AddDeviceListRefusals) {
    // The expected value is either the exact refusal code or the marker 1. An accepted call
    // returns an id, which may be 0 or more, so the marker itself is not compared with the result.
    struct Case {
        const char* what;
        const char* user;
        const char* password;
        const char* initPassword;
        int expected;  // 1: sent
    };
    // In two's complement -3 ends in the bits 01 and 3 is 11, so the OR sets every bit and gives
    // -1, the same code as for a null password. A caller can therefore not tell from -1 alone
    // which rule failed. Five characters are refused and six are accepted, so the limit lies
    // between "12345" and "111111".
    const Case cases[] = {
        {"5-character password", "admin", "12345", kInit, -3},
        // The second password's -3 is ORed with the first one's strength 3: -1.
        {"5-character initial password", "admin", kGood, "12345", -1},
        {"blank in the user name", "a b", kGood, kInit, -2},
        {"blank in the password", "admin", "abc 12345", kInit, -2},
        {"weak but valid passwords", "admin", "111111", "aaaaaa", 1},
        {"null password", "admin", nullptr, kInit, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OfflineClient offline;
        const int rc = offline.client->AddDeviceList({"d1"}, "p1", k.user, k.password, "root",
                                                     k.initPassword, "k1", nullptr);
        // An accepted request stays queued, which is why IsIdle turns 0. A refusal must leave the
        // queue empty, or a request with bad values could still go out.
        if (k.expected == 1) {
            EXPECT_GE(rc, 0);
            EXPECT_EQ(offline.comm()->IsIdle(), 0);
        } else {
            EXPECT_EQ(rc, k.expected);
            EXPECT_EQ(offline.comm()->IsIdle(), 1);
        }
    }
}

// Discovery result: counters without a list give an empty list and 0; the entries' keys, the
// address as a 64-bit number; a missing key makes the result negative.
TEST(ZorvaDiscovery, DiscoverResult) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    int id = c.StartDeviceDiscover("", "", nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"key":"run-7"}})"), 0);
    // The reader is given no length, so the buffer has to be of this size. The key read here is
    // then passed to the result requests, which is why starting comes first.
    char key[KXWZORVA_DISCOVER_KEY_SIZE] = "";
    EXPECT_EQ(c.OnStartDeviceDiscover(id, key), 0);
    EXPECT_STREQ(key, "run-7");

    id = c.GetDeviceDiscoverResult(key, nullptr);
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":{"status":1,"total":0}})"), 0);
    KXArrayList<KXWZorvaDiscoverDevice_s> devices;
    // Starting at -1 shows that the reader really wrote the total of 0 instead of leaving the
    // variable alone.
    int32_t status = -1;
    int32_t total = -1;
    EXPECT_EQ(c.OnGetDeviceDiscoverResult(id, &devices, &status, &total), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(devices.Count(), 0);

    // The same list object is used again. It is still empty after the first poll, so the two
    // entries counted below come from this reply.
    id = c.GetDeviceDiscoverResult(key, nullptr);
    ASSERT_EQ(
        offline.reply(
            id, R"({"error_code":0,"result":{"status":2,"total":2,"list":[)"
                R"({"devId":"d1","deviceCatagory":"NVR-16-WITH-A-LONG-NAME","deviceName":"n",)"
                R"("deviceType":"t","deviceModel":"m","ipcNum":16,"videoPort":554,)"
                R"("ip":"192.168.1.1","ipLong":3232235777,"ethernet":"e",)"
                R"("serverId":"s","hasPassword":3},)"
                R"({"devId":"d2","deviceCatagory":"ipc","deviceName":"n2",)"
                R"("deviceType":"t","deviceModel":"m","ipcNum":0,"videoPort":80,)"
                R"("ip":"10.0.0.2","ipLong":167772162,"ethernet":"e2"}]}})"),
        0);
    // The second entry is incomplete, yet both are appended and the first is fully readable. A
    // negative result here does not mean that the list is empty.
    EXPECT_LT(c.OnGetDeviceDiscoverResult(id, &devices, &status, &total), 0);  // no hasPassword
    ASSERT_EQ(devices.Count(), 2);
    const KXWZorvaDiscoverDevice_s& first = *devices.Get(0);
    EXPECT_EQ(first.llIp, 3232235777LL);
    EXPECT_STREQ(first.szCategory, "NVR-16-WITH-A-L");  // 64 on the wire, 16 in the record
    EXPECT_EQ(first.iIpcNum, 16);
    EXPECT_EQ(first.iHasPassword, 3);
    EXPECT_EQ(devices.Get(1)->iVideoPort, 80);
    // A null status pointer must give exactly -1, while the missing key above is only required to
    // give some negative value.
    EXPECT_EQ(c.OnGetDeviceDiscoverResult(id, &devices, nullptr, &total), -1);
}

// Adding result: failures and successes in reply order, whether the lists stand beside
// "result" or inside it; a failure's code resolves to its user text.
TEST(ZorvaDiscovery, AddingResult) {
    const char* const replies[] = {
        R"({"error_code":0,"result":{"status":3,"successNum":1,"failNum":2},)"
        R"("failList":[{"devId":"f1","error_code":-20571},{"devId":"f2","error_code":-80391}],)"
        R"("successList":[{"devId":"s1","deviceType":"ipc"}]})",
        R"({"error_code":0,"result":{"status":3,"successNum":1,"failNum":2,)"
        R"("failList":[{"devId":"f1","error_code":-20571},{"devId":"f2","error_code":-80391}],)"
        R"("successList":[{"devId":"s1","deviceType":"ipc"}]}})",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        OfflineClient offline;
        KXWCOMMHLZORVA& c = *offline.client;
        // Both reply shapes go through the same request and the same checks, so neither place for
        // the lists may change an output.
        const int id = c.GetAddingDeviceListResult("k1", nullptr);
        ASSERT_EQ(offline.reply(id, reply), 0);
        int32_t status = 0, successes = 0, failures = 0;
        KXArrayList<KXWZorvaDeviceAddFailList_s> fails;
        KXArrayList<KXWZorvaDeviceAddSuccessList_s> added;
        // The failed devices are data and not an error of the call: two entries with negative
        // codes still leave the result at 0. A caller has to look at the failure count or the list
        // to notice them.
        EXPECT_EQ(c.OnGetAddingDeviceListResult(id, &status, &successes, &failures, &fails, &added),
                  0);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(successes, 1);
        EXPECT_EQ(failures, 2);
        ASSERT_EQ(fails.Count(), 2);
        EXPECT_STREQ(fails.Get(0)->szDevId, "f1");
        EXPECT_EQ(fails.Get(0)->iErrorCode, -20571);
        EXPECT_STREQ(fails.Get(1)->szDevId, "f2");
        ASSERT_EQ(added.Count(), 1);
        EXPECT_STREQ(added.Get(0)->szDeviceType, "ipc");
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        int level = 0;
        // The code is taken from the record just read, so this covers the way from the reply to
        // the text shown to a user: -20571 of device "f1" is looked up in the schema's error
        // table.
        EXPECT_EQ(offline.schema.config.GetErrorMessage(fails.Get(0)->iErrorCode, text, &level), 0);
        EXPECT_STREQ(text, "设备离线");
        // The id belongs to the adding-result request, not to an AddDeviceList one. This reader
        // still returns 0 for it, as the reply's error_code is 0.
        EXPECT_EQ(c.OnAddDeviceList(id), 0);
    }
}

// Added status by MAC: at most the caller's capacity is written (the rest ignored), a long MAC
// text is cut to its 33-byte buffer; the buffers after the capacity stay untouched.
TEST(ZorvaDiscovery, AddedStatusByMac) {
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // The request names no MAC, yet the reply below holds 300 entries. How many are written thus
    // depends on the reply and the capacity, not on what was asked for.
    const int id = c.GetAddedStatusByMacList(0, nullptr, nullptr);
    const std::string longMac(40, 'M');
    ASSERT_EQ(offline.reply(id, R"({"error_code":0,"result":[)" +
                                    repeatJoined(300,
                                                 [&](int i) {
                                                     // Entry i carries its own number as the MAC text and
                                                     // i % 2 as the status, so a shifted or skipped slot
                                                     // is visible: slot 255 must hold "255" and 1, slot
                                                     // 254 must hold 0. Entry 0 has the 40-character text
                                                     // instead.
                                                     return R"({"mac":")" +
                                                            (i == 0 ? longMac : std::to_string(i)) +
                                                            R"(","addedStatus":)" +
                                                            std::to_string(i % 2) + "}";
                                                 }) +
                                    "]}"),
              0);
    // Both arrays have two slots more than the capacity of 256 passed to the reader, so writes
    // past it land in memory the test can examine.
    struct {
        char macs[258][KXWZORVA_MAC_TEXT_SIZE];
        int32_t status[258];
    } out;
    // Filling every byte makes an unwritten slot recognisable: an untouched int32_t reads
    // 0x5A5A5A5A.
    std::memset(&out, 0x5A, sizeof(out));
    // The result is 0 although 300 - 256 = 44 entries were dropped, so the return value does not
    // tell the caller that the reply held more.
    EXPECT_EQ(c.OnGetAddedStatusByMacList(id, out.macs, out.status, 256), 0);
    EXPECT_EQ(std::string(out.macs[0]), std::string(32, 'M'));
    EXPECT_STREQ(out.macs[255], "255");
    EXPECT_EQ(out.status[255], 1);
    EXPECT_EQ(out.status[254], 0);
    // Slot 256 is the first one past the capacity. The next line looks at byte 32 of slot 257, the
    // very last byte of the text array.
    EXPECT_EQ(static_cast<unsigned char>(out.macs[256][0]), 0x5A);
    EXPECT_EQ(static_cast<unsigned char>(out.macs[257][32]), 0x5A);
    EXPECT_EQ(out.status[256], 0x5A5A5A5A);
    EXPECT_EQ(c.OnGetAddedStatusByMacList(id, nullptr, out.status, 256), -1);
}

// Every reader of these operations on an oversized reply: texts far over their schema maximum
// or their field, long lists, arrays over their slots. Guard bytes around each record must stay
// untouched (the sanitizer build also checks every write).
TEST(ZorvaManagementOversized, EveryReader) {
    const std::string h(5000, 'h');
    // The quotes are part of this text, so it can stand directly as a JSON value. Where a table
    // row adds its own quotes, it uses a plain std::string instead.
    const std::string over = "\"" + h + "\"";
    auto many = [&](int n, const std::function<std::string(int)>& item) {
        return "[" + repeatJoined(n, item) + "]";
    };
    OfflineClient offline;
    KXWCOMMHLZORVA& c = *offline.client;
    // A row's body is only a run of members, such as "result":{...}, and is placed behind
    // error_code inside one object. It must therefore not bring outer braces of its own.
    auto reply = [&](int id, const std::string& body) {
        return offline.reply(id, R"({"error_code":0,)" + body + "}");
    };
    // The loop at the end takes a row from left to right: build gives the id, body becomes its
    // reply, and read gets the same id. Readers that fill a growing list have no guards around it
    // and judge by entry counts and text lengths instead.
    struct Reader {
        const char* what;
        std::function<int(KXWCOMMHLZORVA&)> build;
        std::string body;
        std::function<bool(KXWCOMMHLZORVA&, int)> read;  // true when the guards held
    };
    const std::string userEntry = R"({"userId":1,"username":)" + over + R"(,"realName":)" + over +
                                  R"(,"description":)" + over + R"(,"roleInfo":)" +
                                  many(300,
                                       [&](int) {
                                           return R"({"roleId":1,"roleName":)" +
                                                  std::string(R"(")") + std::string(128, 'r') +
                                                  R"("})";
                                       }) +
                                  "}";
    // The user-list row captures these two by reference and its build runs only in the loop below,
    // so they must outlive the table.
    KXWZorvaUserFilter_s filter{};
    KXWZorvaUserLikeFilter_s like{};
    // The 5000-character text ends in one of two ways, depending on the reader: the field is cut
    // to its size less the terminator, or the text is dropped and the field stays empty. Each row
    // states which one holds for it. The readers' return values are ignored here, since only the
    // memory and the contents are judged.
    const std::vector<Reader> readers = {
        {"approve failures",
         [](KXWCOMMHLZORVA& k) {
             const char* names[] = {"a"};
             KXWZorvaRole_s role;
             std::strcpy(role.roleName, "r");
             return k.ApproveUser(names, 1, 0, &role, 1, nullptr);
         },
         R"("failList":)" + many(50,
                                 [&](int) {
                                     return R"({"error_code":-1,"username":")" +
                                            std::string(32, 'u') + "\"}";
                                 }),
         [](KXWCOMMHLZORVA& k, int id) {
             // Fifty failures meet a capacity of three. The last slot must hold its full
             // 32-character name, which proves that the reader got that far, and the guard behind
             // it catches a fourth entry.
             Guarded<KXWZorvaApproveFail_s[3]> g;
             k.OnApproveUser(g.record, 3, id);
             return g.intact() && std::strlen(g.record[2].username) == 32;
         }},
        {"user list",
         [&](KXWCOMMHLZORVA& k) {
             return k.QueryUserList(0, 10, &filter, &like, nullptr, nullptr);
         },
         R"("result":{"list":[)" + userEntry + "]}",
         [](KXWCOMMHLZORVA& k, int id) {
             // One user with 300 roles fits the single record only if the roles are limited. The
             // count must stop at KXWZORVA_MAX_ROLES, so that a caller looping up to it stays
             // inside the array, and the last slot must be filled completely.
             Guarded<KXWZorvaUser_s> g;
             k.OnQueryUserList(&g.record, 1, id);
             return g.intact() && g.record.roleCount == KXWZORVA_MAX_ROLES &&
                    std::strlen(g.record.roles[KXWZORVA_MAX_ROLES - 1].roleName) == 128;
         }},
        {"menus", [](KXWCOMMHLZORVA& k) { return k.QueryUserMenuList("p", nullptr); },
         R"("result":)" +
             many(100,
                  [&](int) {
                      return R"({"menuId":1,"menuName":")" + std::string(256, 'n') +
                             R"(","menuUrl":")" + std::string(256, 'u') + R"(","children":)" +
                             many(3,
                                  [&](int) { return R"({"menuId":2,"menuUrl":)" + over + "}"; }) +
                             "}";
                  }),
         [](KXWCOMMHLZORVA& k, int id) {
             KXArrayList<KXWZorvaMenu_s> menus;
             k.OnQueryUserMenuList(id, &menus);
             // Children are put into the same flat list behind their parent: 100 menus with 3
             // children each give 100 * (1 + 3) = 400 entries. Entry 1 is therefore the first
             // child of entry 0. Its 5000-character address was dropped, while the parent's 256
             // characters were cut to 127.
             return menus.Count() == 400 && std::strlen(menus.Get(0)->menuUrl) == 127 &&
                    std::strlen(menus.Get(0)->menuName) == 256 && menus.Get(1)->menuUrl[0] == 0;
         }},
        {"server list", [](KXWCOMMHLZORVA& k) { return k.GetServerList(0, 10, nullptr); },
         R"("result":{"total":1,"list":)" +
             many(200,
                  [&](int) {
                      return R"({"type":"device-access)" + std::string(50, 'x') + R"(","ip":")" +
                             std::string(48, '9') + R"(","name":)" + over +
                             R"(,"config":{"localServerIp":")" + std::string(48, '8') + "\"}}";
                  }) +
             "}",
         [](KXWCOMMHLZORVA& k, int id) {
             // The reply claims a total of 1 but lists 200 servers. The list is filled from the
             // entries present, not from that number; the device lists further down are tested the
             // same way.
             KXArrayList<KXWZorvaServerList_s> servers;
             int32_t total = 0;
             k.OnGetServerList(id, &servers, &total);
             return servers.Count() == 200 && std::strlen(servers.Get(0)->szIp) == 47 &&
                    std::strlen(servers.Get(0)->szLocalServerIp) == 47;
         }},
        {"server details", [](KXWCOMMHLZORVA& k) { return k.GetServerDetails("s", nullptr); },
         R"("result":{"type":")" + std::string(64, 't') + R"(","ip":")" + std::string(48, '9') +
             R"(","config":{"remoteServerIp":")" + std::string(48, '7') + "\"}}",
         [](KXWCOMMHLZORVA& k, int id) {
             // The remote address sits in the nested "config" object but ends up directly in the
             // record. Its 48 characters are one more than the field can hold with the terminator.
             Guarded<KXWZorvaServerList_s> g;
             k.OnGetServerDetails(id, &g.record);
             return g.intact() && std::strlen(g.record.szRemoteServerIp) == 47;
         }},
        {"module spec", [](KXWCOMMHLZORVA& k) { return k.GetModuleSpec(nullptr); },
         R"("result":{"account":{"version":)" + over + R"(,"app/login":)" +
             many(1000, [](int i) { return std::to_string(i); }) + R"(,"clientPermissions":)" +
             many(9, [](int) { return std::string("1"); }) + R"(},"logManager":{"version":")" +
             std::string(16, 'v') + R"(","setLogReadForProject":)" +
             many(20, [](int) { return std::string("1"); }) + "}}",
         [](KXWCOMMHLZORVA& k, int id) {
             Guarded<KXWZorvaModuleSpec_s> g;
             k.OnGetModuleSpec(id, &g.record);
             // The login array sends 0 to 999, so slot 7 must contain 7. The stored count is 8 and
             // not 1000, which keeps a loop over the count inside the array. The version texts of
             // 5000 and 16 characters are both cut to 15.
             return g.intact() && g.record.iAppLoginCount == 8 && g.record.aiAppLogin[7] == 7 &&
                    g.record.iSetLogReadForProjectCount == 8 &&
                    std::strlen(g.record.szAccountVersion) == 15 &&
                    std::strlen(g.record.szLogManagerVersion) == 15;
         }},
        {"system version", [](KXWCOMMHLZORVA& k) { return k.GetSystemVersion(nullptr); },
         R"("result":{"systemVersion":")" + std::string(16, 's') + R"(","appMinimumVersion":)" +
             over + "}",
         [](KXWCOMMHLZORVA& k, int id) {
             Guarded<KXWZorvaSystemVersion_s> g;
             // Zeroed because the oversized minimum version must leave its field empty, and
             // Guarded itself sets only the guard bytes.
             std::memset(&g.record, 0, sizeof(g.record));
             k.OnGetSystemVersion(id, &g.record);
             return g.intact() && std::strlen(g.record.szSystemVersion) == 15 &&
                    g.record.szAppMinimumVersion[0] == '\0';
         }},
        {"browser pages", [](KXWCOMMHLZORVA& k) { return k.GetUtilityBrowserPage(nullptr); },
         R"("result":{"utilityBrowserPage":)" + many(300, [&](int) { return over; }) + "}",
         [](KXWCOMMHLZORVA& k, int id) {
             std::vector<std::string> pages;
             k.OnGetUtilityBrowserPage(id, &pages);
             // A std::string could take all 5000 characters, but the reader still delivers 127 for
             // each page. Callers must not expect a longer address just because the container
             // would allow it.
             return pages.size() == 300 && pages[299].size() == 127;
         }},
        {"device details", [](KXWCOMMHLZORVA& k) { return k.GetDeviceDetails("d", nullptr); },
         R"("result":{"devId":)" + over + R"(,"deviceCatagory":"nvr)" + std::string(13, 'c') +
             R"(","deviceName":")" + std::string(128, 'n') + R"(","ethernet":")" +
             std::string(33, 'e') + R"(","ip":")" + std::string(48, 'i') + R"(","password":")" +
             std::string(64, 'p') + R"(","ipcList":)" +
             many(500,
                  [&](int) {
                      return R"({"devId":")" + std::string(32, 'd') + R"(","deviceName":)" + over +
                             "}";
                  }) +
             "}",
         [](KXWCOMMHLZORVA& k, int id) {
             // The record contains a list object, channels, so it must not be zeroed with memset
             // as the plain records are: that would overwrite the list's own state.
             Guarded<KXWZorvaDevice_s> g;
             k.OnGetDeviceDetails(id, &g.record);
             // Category, MAC, address and password are each sent one character longer than the
             // field holds, the tightest case for a missing terminator: 16 becomes 15, 33 becomes
             // 32, 48 becomes 47 and 64 becomes 63. The channel list has no fixed slots and keeps
             // all 500 entries.
             return g.intact() && g.record.channels.Count() == 500 &&
                    std::strlen(g.record.szCategory) == 15 && std::strlen(g.record.szMac) == 32 &&
                    std::strlen(g.record.szIp) == 47 && std::strlen(g.record.szPassword) == 63 &&
                    g.record.szDevId[0] == '\0';
         }},
        {"device list",
         [](KXWCOMMHLZORVA& k) { return k.GetDeviceList("p", 0, 10, nullptr, nullptr, nullptr); },
         R"("result":{"total":1,"list":)" +
             many(300,
                  [&](int) {
                      return R"({"devId":")" + std::string(128, 'd') + R"(","macAddress":")" +
                             std::string(64, 'm') + R"(","deviceType":)" + over + "}";
                  }) +
             "}",
         [](KXWCOMMHLZORVA& k, int id) {
             KXArrayList<KXWZorvaDevice_s> devices;
             int32_t total = 0;
             k.OnGetDeviceList(id, &devices, &total);
             // Here szMac is filled from "macAddress", while the device details fill it from
             // "ethernet". Both end at 32 characters.
             return devices.Count() == 300 && std::strlen(devices.Get(0)->szDevId) == 63 &&
                    std::strlen(devices.Get(0)->szMac) == 32;
         }},
        {"device by MAC", [](KXWCOMMHLZORVA& k) { return k.GetDeviceInfoByMac("m", nullptr); },
         R"("result":{"devId":)" + over + R"(,"deviceCatagory":)" + over + R"(,"ethernet":)" +
             over + R"(,"ip":)" + over + R"(,"hardVersion":)" + over + "}",
         [](KXWCOMMHLZORVA& k, int id) {
             Guarded<KXWZorvaDeviceInfo_s> g;
             std::memset(&g.record, 0, sizeof(g.record));
             k.OnGetDeviceInfoByMac(id, &g.record);
             // In this reader the 5000-character texts are cut and not dropped: 15 characters
             // remain of the category and 399 of the hardware version.
             return g.intact() && std::strlen(g.record.szCategory) == 15 &&
                    std::strlen(g.record.szHardVersion) == 399;
         }},
        {"monitored devices",
         [](KXWCOMMHLZORVA& k) { return k.GetMonitorDeviceInfoByPage("p", 0, 10, nullptr); },
         R"("result":{"total":1,"list":)" +
             many(200,
                  [&](int) {
                      return R"({"devId":)" + over + R"(,"productName":)" + over +
                             R"(,"deviceType":")" + std::string(128, 't') +
                             R"(","serviceEndTimestamp":")" + std::string(64, '9') + "\"}";
                  }) +
             "}",
         [](KXWCOMMHLZORVA& k, int id) {
             std::vector<KXWZorvaMonitorDevice_s> devices;
             int32_t total = 0;
             k.OnGetMonitorDeviceInfoByPage(id, &devices, &total);
             return devices.size() == 200 && std::strlen(devices[0].szDevId) == 63 &&
                    std::strlen(devices[0].szDeviceType) == 63;
         }},
        {"download address",
         [](KXWCOMMHLZORVA& k) { return k.GetDownLoadUrl("v", "", "", "s", nullptr); },
         R"("result":{"url":)" + over + "}",
         [](KXWCOMMHLZORVA& k, int id) {
             Guarded<char[KXWZORVA_URL_SIZE]> g;
             // The capacity is passed explicitly. The record is a real array member, so sizeof
             // gives its whole size and not that of a pointer.
             k.OnGetDownLoadUrl(id, g.record, sizeof(g.record));
             return g.intact() && std::strlen(g.record) == KXWZORVA_URL_SIZE - 1;
         }},
        {"discovery key", [](KXWCOMMHLZORVA& k) { return k.StartDeviceDiscover("", "", nullptr); },
         R"("result":{"key":")" + std::string(64, 'k') + "\"}",
         [](KXWCOMMHLZORVA& k, int id) {
             Guarded<char[KXWZORVA_DISCOVER_KEY_SIZE]> g;
             k.OnStartDeviceDiscover(id, g.record);
             // All 64 characters must survive, so the key buffer needs at least 65 bytes. A
             // shortened key would no longer name the discovery run.
             return g.intact() && std::strlen(g.record) == 64;
         }},
        {"discovered devices",
         [](KXWCOMMHLZORVA& k) { return k.GetDeviceDiscoverResult("k", nullptr); },
         R"("result":{"status":1,"total":1,"list":)" +
             many(300,
                  [&](int) {
                      return R"({"devId":")" + std::string(64, 'd') + R"(","deviceCatagory":")" +
                             std::string(64, 'c') + R"(","ethernet":")" + std::string(33, 'e') +
                             R"(","deviceName":)" + over + "}";
                  }) +
             "}",
         [](KXWCOMMHLZORVA& k, int id) {
             KXArrayList<KXWZorvaDiscoverDevice_s> devices;
             int32_t status = 0, total = 0;
             k.OnGetDeviceDiscoverResult(id, &devices, &status, &total);
             return devices.Count() == 300 && std::strlen(devices.Get(0)->szCategory) == 15 &&
                    std::strlen(devices.Get(0)->szDevId) == 63 &&
                    std::strlen(devices.Get(0)->szMac) == 32;
         }},
        {"adding result",
         [](KXWCOMMHLZORVA& k) { return k.GetAddingDeviceListResult("k", nullptr); },
         R"("result":{"status":1,"successNum":1,"failNum":1},"failList":)" +
             many(300,
                  [&](int) {
                      return R"({"devId":")" + std::string(64, 'f') + R"(","error_code":-1})";
                  }) +
             R"(,"successList":)" +
             many(300,
                  [&](int) {
                      return R"({"devId":")" + std::string(64, 's') + R"(","deviceType":)" + over +
                             "}";
                  }),
         [](KXWCOMMHLZORVA& k, int id) {
             int32_t status = 0, successes = 0, failures = 0;
             KXArrayList<KXWZorvaDeviceAddFailList_s> fails;
             KXArrayList<KXWZorvaDeviceAddSuccessList_s> added;
             k.OnGetAddingDeviceListResult(id, &status, &successes, &failures, &fails, &added);
             // Both lists grow to 300 although the counters in the reply say 1. The device id is
             // cut to 63 characters, while the oversized device type is dropped and its field
             // stays empty.
             return fails.Count() == 300 && added.Count() == 300 &&
                    std::strlen(fails.Get(0)->szDevId) == 63 &&
                    added.Get(0)->szDeviceType[0] == '\0';
         }},
    };
    // One client serves all rows, so the readers also run one after another on a client that
    // already holds earlier requests and replies.
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        const int id = reader.build(c);
        ASSERT_GE(id, 0);
        ASSERT_EQ(reply(id, reader.body), 0);
        EXPECT_TRUE(reader.read(c, id));
    }
}

// At log level 4 no password of these requests reaches the log, neither while the values are
// stored and the requests built nor while a reply holding a device password is read.
TEST(ZorvaDiscovery, PasswordsNeverLogged) {
    // The capture starts before the levels are raised and the client is created, so that output
    // from the client's construction is covered too.
    testenv::LogCapture log;
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    OfflineClient offline;
    offline.comm()->SetLogLevel(4);
    KXWCOMMHLZORVA& c = *offline.client;
    // Every password in this test has its own text, so a hit in the log tells which request or
    // reply it came from.
    const int check = c.CheckDevice("d1", "admin", "Chk#Secret9", nullptr);
    const int add =
        c.AddDeviceList({"d1"}, "p1", "admin", "Add#Secret8", "root", "Ini#Secret7", "k", nullptr);
    ASSERT_GE(check, 0);
    ASSERT_GE(add, 0);
    // The blank makes the builder refuse this request. The path that reports a refusal handles the
    // password as well and must keep it out of the log.
    EXPECT_EQ(
        c.AddDeviceList({"d1"}, "p1", "admin", "Bad Secret6", "root", "Ini#Secret7", "k", nullptr),
        -2);
    // The returned values are not needed; the calls are made so that whatever gets logged while
    // header and body are produced is captured.
    for (int id : {check, add}) {
        offline.head(id);
        offline.body(id);
    }
    const int details = c.GetDeviceDetails("d1", nullptr);
    ASSERT_EQ(offline.reply(details, R"({"error_code":0,"result":{"devId":"d1",)"
                                     R"("deviceCatagory":"ipc","password":"Dev#Secret5"}})"),
              0);
    KXWZorvaDevice_s device;
    c.OnGetDeviceDetails(details, &device);
    // The password must still reach the caller. Without this check, a reader that skipped the
    // field would pass the log test as well.
    EXPECT_STREQ(device.szPassword, "Dev#Secret5");
    // Shows that the capture works and that the requests did log something. On an empty log the
    // checks below would pass without proving anything.
    EXPECT_TRUE(log.contains("checkDevice")) << log.text();
    for (const char* secret :
         {"Chk#Secret9", "Add#Secret8", "Ini#Secret7", "Bad Secret6", "Dev#Secret5"}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
    }
}
