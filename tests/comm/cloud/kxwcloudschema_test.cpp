// The cloud-account schema and message tables as compiled in: what loads, the capacities and
// closings of the unusual sections, one key record of every type word, and the texts of the
// message tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/cloud/cloud_fixture.h"
#include "comm/engine/commschematext.h"

namespace {

using cloudtest::CloudSchema;

// The position in this list is the comm index that the loader must give the name, so a new section
// has to go in at its place in the table. The size 108 is also spelled in the tests below and in
// the table's header record, and these must change together.
const char* const kComms[] = {
    "register",
    "login",
    "secureLogin",
    "logout",
    "resetCloudPassword",
    "getCloudAccountStatus",
    "getRegVeriCode",
    "getResetPasswordVeriCode",
    "checkRegVeriCode",
    "checkResetPasswordVeriCode",
    "modifyCloudPassword",
    "getEmailVC4MobileAdd",
    "checkEmailVC4MobileAdd",
    "getMobileVC4MobileAdd",
    "addMobile",
    "getAccountInfo",
    "getMobileVC4EmailAdd",
    "checkMobileVC4EmailAdd",
    "getEmailVC4EmailAdd",
    "addEmail",
    "getTerminalBindFeatureStatus",
    "getMobileVC4TerminalBindEnable",
    "enableTerminalBind",
    "getMobileVC4TerminalBindDisable",
    "disableTerminalBind",
    "getMobileVC4TerminalBind",
    "getBindTerminalInfo",
    "getTerminalInfoListByPage",
    "removeTerminalList",
    "updateTerminalName",
    "getDeviceList",
    "getDeviceListByPage",
    "getLastOfflineTimeByDeviceList",
    "setAlias",
    "bind",
    "unbindDevice",
    "bindByQRCode",
    "getDeviceStatusByQRCode",
    "getDeviceStatusByBarcode",
    "getFwDownloadProgress",
    "updateFw",
    "getFwList",
    "passthrough",
    "passthroughForShare",
    "passthroughForSpecDevConf",
    "getDevicePluginsNum",
    "getDeviceInstalledPlugins",
    "getDeviceCanUpdatePlugins",
    "getDeviceNotInstalledPlugins",
    "checkPluginUpdate",
    "getPlugins",
    "postPushInfo",
    "setBadge",
    "postAppInfo",
    "subscribeMsg",
    "subscribeAppMsg",
    "push",
    "heartbeat",
    "uploadFeedback",
    "checkUnreadFeedback",
    "fetchFeedback",
    "getFaqListByPage",
    "getNewestAppVersion",
    "requestUrl",
    "shareDeviceList",
    "shareDeviceSocial",
    "getShareInfoForApp",
    "getShareInfoListByPage",
    "getShareInfoSocialForApp",
    "getShareInfoSocialListByPage",
    "cancelDeviceShareInfo",
    "cancelSocialShareInfo",
    "handleShareInvitation",
    "getNewestAppVersionWithPlatform",
    "getTerminalLoginLogs",
    "getIpInfo",
    "requestPlatformInfo",
    "checkStorageSupport",
    "getNotificationByPage",
    "getIntimateShareInfo",
    "getIntimateShareListForOwner",
    "getIntimateShareListByDeviceForOwner",
    "getIntimateShareListBySharerForOwner",
    "getIntimateShareListForSharer",
    "deleteIntimateShareListForOwner",
    "cancelIntimateShareListForSharer",
    "getQRCodeByDeviceId",
    "getMultiVersionConfig",
    "getSpecDevConfVC",
    "getPushToken",
    "batchGetDeviceCloudServiceInfo",
    "changeOfflineMsgButton",
    "changeOfflineMsgConfig",
    "getOfflineMsgConfig",
    "sanityCheckPassword",
    "getMetricValue",
    "getAggregatedMetricValue",
    "getServiceAccessInfo",
    "getEntrustDevVeriCode",
    "verifyEntrustDevVeriCode",
    "newEntrustment",
    "updateEntrustment",
    "cancelEntrustment",
    "getEntrustDevList",
    "getValidEntrustCodeList",
    "takeOverDevByEntrustCode",
    "passthrough4Trustee",
    "getHistoryTrustee",
};

// Goes from name to index to record. A negative index means the name is unknown and becomes null
// here, so it never reaches GetComm. The record is reached through the config, so the caller keeps
// its CloudSchema alive while using the result.
const CommInfo* commOf(const CommConfig& config, const char* name) {
    const int index = config.GetCommIndex(name);
    return index >= 0 ? config.GetComm(index) : nullptr;
}

// The table is 1 481 records of 256 bytes with the "EOF" record, its last section closed right
// before "EOF".
TEST(CloudSchemaTest, RecordsAsCompiledIn) {
    // The records lie end to end in one buffer at a fixed stride of 256 bytes, so record n starts
    // at byte n * 256.
    const std::vector<char> records = CommTextToRecords(commschema::cloudAccountSchema(), 256);
    // A fatal check, because the divisions and the index arithmetic below hold only for a whole
    // number of records.
    ASSERT_EQ(records.size() % 256, 0u);
    // The count includes "EOF", which leaves 1480 records of sections before it. Adding or
    // removing one line of the schema changes this number.
    EXPECT_EQ(records.size() / 256, 1481u);
    // With 1481 records this is 1480, so "EOF" starts at byte 378880 and the closing of the last
    // section 256 bytes before it.
    const size_t last = records.size() / 256 - 1;
    EXPECT_STREQ(&records[last * 256], "EOF");
    EXPECT_STREQ(&records[(last - 1) * 256], "end comm getHistoryTrustee");
    // The header gives the number of comms and then the default capacities for keys, groups and
    // subkeys. The 19, 5 and 18 come back as the capacities of "updateEntrustment" in the test
    // further down.
    EXPECT_STREQ(&records[0], "start comm 108 19 5 18");
}

// Every comm of the list loads in order with protocol type 3, and every section is filled.
TEST(CloudSchemaTest, CommsInOrder) {
    CloudSchema schema;
    // Fatal, since all that follows reads the config, which says nothing useful after a failed
    // load.
    ASSERT_EQ(schema.loaded, 0);
    const CommConfig& c = schema.config;
    ASSERT_EQ(c.GetCommCount(), 108);
    // The loop below runs to the literal 108, so this guards its reads of kComms: with an entry
    // taken out of the list the loop would otherwise run past the array.
    ASSERT_EQ(sizeof(kComms) / sizeof(kComms[0]), 108u);
    for (int i = 0; i < 108; ++i) {
        const CommInfo* info = c.GetComm(i);
        // Stops the test before the two reads through the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->szName, kComms[i]) << i;
        EXPECT_EQ(info->iProtocolType, 3) << kComms[i];
    }
    // The sections after the odd closings still load their keys.
    EXPECT_EQ(commOf(c, "removeTerminalList")->iNumKey, 1);
    EXPECT_EQ(commOf(c, "updateTerminalName")->iNumKey, 2);
    EXPECT_EQ(commOf(c, "getQRCodeByDeviceId")->iNumKey, 2);
    EXPECT_EQ(commOf(c, "getMultiVersionConfig")->iNumKey, 4);
    EXPECT_EQ(commOf(c, "getMultiVersionConfig")->iNumGroup, 2);
    // This is the last section of the table, so its key shows that loading went on to the end and
    // did not stop at an earlier closing.
    EXPECT_EQ(commOf(c, "getHistoryTrustee")->iNumKey, 1);
}

// "updateEntrustment" takes the default capacities; the two empty sections have no keys.
TEST(CloudSchemaTest, CapacitiesAndEmptySections) {
    CloudSchema schema;
    const CommInfo* update = commOf(schema.config, "updateEntrustment");
    ASSERT_NE(update, nullptr);
    // The three limits equal the 19, 5 and 18 of the header record. They are room, not content:
    // the section fills 2 of its 19 keys.
    EXPECT_EQ(update->iMaxKey, 19);
    EXPECT_EQ(update->iMaxGroup, 5);
    EXPECT_EQ(update->iMaxSubkey, 18);
    EXPECT_EQ(update->iNumKey, 2);
    // An empty section is still a comm that can be found by name. Its key capacity is 0 and not
    // the default 19, which sets it apart from a section that takes the defaults.
    for (const char* name : {"heartbeat", "getSpecDevConfVC"}) {
        const CommInfo* info = commOf(schema.config, name);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(info->iNumKey, 0) << name;
        EXPECT_EQ(info->iNumGroup, 0) << name;
        EXPECT_EQ(info->iMaxKey, 0) << name;
    }
    // The pointer holds the section "getFwList", whatever the variable is called. It serves as the
    // contrast to the defaults: this section has its own capacities 3, 1 and 8.
    const CommInfo* login = commOf(schema.config, "getFwList");
    EXPECT_EQ(login->iMaxKey, 3);
    EXPECT_EQ(login->iMaxGroup, 1);
    EXPECT_EQ(login->iMaxSubkey, 8);
}

// One expected entry of the loaded schema. The group decides which lookup is used, and the type
// decides which of the bounds are compared.
struct KeyCase {
    // Used as the trace label of a failure and not compared with the entry, so a wrong word here
    // goes unnoticed by the test.
    const char* typeWord;
    const char* comm;
    const char* group;  // null: top-level key
    const char* key;
    int type;
    int subtype;
    // The forms for the two directions are separate: "cijoj" expects 3 here and 1 in inForm, "bob"
    // has a form only here and "bib" only in inForm.
    int outForm;
    int inForm;
    // Set to 1 for a key whose value is a list, as in the row "e array"; the plain "e" row has 0.
    int array;
    // Compared for text, integer and long keys. The loop passes over it for enumerations and for
    // types B, M and T, where the 0 in the row is a filler.
    int64_t min;
    // For text this bounds the length, so 6 and 6 for veriCode ask for exactly six characters. For
    // an enumeration it is the number of words: "status" has four words and the maximum 4, "role"
    // two words and 2.
    int64_t max;
    // Expected words in table order. Their place matters, as word w is compared with slot w; an
    // empty list compares nothing.
    std::vector<std::string> words;
};

// One key of every type word against its line of the table.
TEST(CloudSchemaTest, OneKeyOfEveryTypeWord) {
    CloudSchema schema;
    // The "l" row expects the whole signed 64-bit range, which means that the key has no narrower
    // bounds.
    const int64_t kLongMin = INT64_MIN;
    const int64_t kLongMax = INT64_MAX;
    const KeyCase cases[] = {
        {"cn2", "register", nullptr, "cloudUserName", KXWCOMM_ENTRY_TYPE_C, 6, 0, 0, 0, 1, 64, {}},
        {"cp2", "login", nullptr, "cloudPassword", KXWCOMM_ENTRY_TYPE_C, 2, 0, 0, 0, 6, 32, {}},
        {"cp3", "register", nullptr, "cloudPassword2", KXWCOMM_ENTRY_TYPE_C, 3, 0, 0, 0, 6, 32, {}},
        {"cp4", "register", nullptr, "cloudPassword", KXWCOMM_ENTRY_TYPE_C, 4, 0, 0, 0, 6, 32, {}},
        {"cd", "register", nullptr, "veriCode", KXWCOMM_ENTRY_TYPE_C, 14, 0, 0, 0, 6, 6, {}},
        {"cn5",
         "getIntimateShareInfo",
         "shareData",
         "name",
         KXWCOMM_ENTRY_TYPE_C,
         9,
         0,
         0,
         0,
         1,
         32,
         {}},
        {"cn6",
         "updateTerminalName",
         nullptr,
         "terminalName",
         KXWCOMM_ENTRY_TYPE_C,
         10,
         0,
         0,
         0,
         1,
         32,
         {}},
        {"cijoj",
         "passthrough",
         nullptr,
         "requestData",
         KXWCOMM_ENTRY_TYPE_C,
         0,
         3,
         1,
         0,
         1,
         65535,
         {}},
        {"ciu", "push", nullptr, "content", KXWCOMM_ENTRY_TYPE_C, 0, 0, 2, 0, 0, 2000, {}},
        {"bib",
         "getTerminalBindFeatureStatus",
         nullptr,
         "terminalBound",
         KXWCOMM_ENTRY_TYPE_B,
         0,
         0,
         3,
         0,
         0,
         0,
         {"false", "true"}},
        {"bob",
         "register",
         nullptr,
         "enableTerminalBind",
         KXWCOMM_ENTRY_TYPE_B,
         0,
         4,
         0,
         0,
         0,
         0,
         {"false", "true"}},
        {"ioi",
         "getLastOfflineTimeByDeviceList",
         "offlineTimeList",
         "error_code",
         KXWCOMM_ENTRY_TYPE_I,
         0,
         2,
         0,
         0,
         -65535,
         65535,
         {}},
        {"l",
         "push",
         nullptr,
         "createTime",
         KXWCOMM_ENTRY_TYPE_L,
         0,
         0,
         0,
         0,
         kLongMin,
         kLongMax,
         {}},
        {"e",
         "getFwDownloadProgress",
         nullptr,
         "status",
         KXWCOMM_ENTRY_TYPE_E,
         0,
         0,
         0,
         0,
         0,
         4,
         {"0", "1", "2", "3"}},
        {"e array",
         "setAlias",
         nullptr,
         "role",
         KXWCOMM_ENTRY_TYPE_E,
         0,
         0,
         0,
         1,
         0,
         2,
         {"owner", "trustee"}},
        {"m",
         "getDeviceList",
         "deviceList",
         "deviceMac",
         KXWCOMM_ENTRY_TYPE_M,
         0,
         0,
         0,
         0,
         0,
         0,
         {}},
        {"t",
         "shareDeviceSocial",
         "requestRelay",
         "shareInfo",
         KXWCOMM_ENTRY_TYPE_T,
         0,
         0,
         0,
         0,
         0,
         0,
         {}},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.typeWord);
        // A top-level key is found by key and comm. A key inside a group needs the group as well,
        // since the lookup by name has to know which group to search.
        const CommEntry* e = k.group == nullptr
                                 ? schema.config.GetEntryByName(k.key, k.comm)
                                 : schema.config.GetSubkeyByName(k.key, k.group, k.comm);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->iType, k.type);
        EXPECT_EQ(e->iSubtype, k.subtype);
        EXPECT_EQ(e->iOutForm, k.outForm);
        EXPECT_EQ(e->iInForm, k.inForm);
        EXPECT_EQ(e->iArray, k.array);
        // Types B, M and T have no bounds to compare; of the remaining types an enumeration is
        // checked for its maximum and not for its minimum.
        if (k.type != KXWCOMM_ENTRY_TYPE_B && k.type != KXWCOMM_ENTRY_TYPE_M &&
            k.type != KXWCOMM_ENTRY_TYPE_T) {
            if (k.type != KXWCOMM_ENTRY_TYPE_E) {
                EXPECT_EQ(e->iMin, k.min);
            }
            EXPECT_EQ(e->iMax, k.max);
        }
        for (size_t w = 0; w < k.words.size(); ++w) {
            // Comparing a std::string with a null pointer is undefined, so an unfilled slot must
            // end the test before the next line.
            ASSERT_NE(e->aszWords[w], nullptr);
            EXPECT_EQ(k.words[w], e->aszWords[w]);
        }
        // A key of this type points to another group of the same comm by index. The key
        // "shareInfo" inside "requestRelay" must refer to the group "shareInfo", and group indices
        // are looked up per comm, hence the comm index first.
        if (k.type == KXWCOMM_ENTRY_TYPE_T) {
            const int comm = schema.config.GetCommIndex(k.comm);
            EXPECT_EQ(e->iGroupRef, schema.config.GetGroupIndex("shareInfo", comm));
        }
    }
}

// Server error texts come from the table; an unknown code gets the unknown-code text.
TEST(CloudSchemaTest, ServerErrorTexts) {
    CloudSchema schema;
    struct Row {
        int code;
        int result;
        int level;
        const char* text;
    };
    // The last code is missing from the table: the call then returns -1, sets the level to 0 and
    // still fills the text, with the code in it.
    const Row rows[] = {
        {-20601, 0, 1, "Quendra ID或密码错误"},
        {-23001, 0, 1, "无此App"},
        {-20675, 0, 2, "您的Quendra ID已在另一地点登录，您被迫退出登录"},
        {-24000, 0, 5, "连接建立失败，请稍后重试"},
        {-20200, -1, 0, "未知错误: -20200"},
    };
    for (const Row& row : rows) {
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        // No row expects -9, so a call that left the level unwritten would fail the comparison,
        // also for the unknown code with its level 0.
        int level = -9;
        EXPECT_EQ(schema.config.GetErrorMessage(row.code, text, &level), row.result) << row.code;
        EXPECT_EQ(level, row.level) << row.code;
        EXPECT_STREQ(text, row.text);
    }
    // The client answers from the same table.
    cloudtest::OfflineClient client;
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    int level = 0;
    // The same code as in the second row above, asked through the client, must give the same text.
    EXPECT_EQ(client.client->GetErrorMessage(-23001, text, &level), 0);
    EXPECT_STREQ(text, "无此App");
}

// Checks of request values give the property texts of the table.
TEST(CloudSchemaTest, PropertyTextsOfValueChecks) {
    cloudtest::OfflineClient client;
    struct Row {
        const char* comm;
        const char* key;
        std::string value;
        int result;
        const char* text;
    };
    // Each kind of refusal has its own code: -2 for characters, -3 for too short ("abcd5" has 5 of
    // at least 6), -4 for too long (33 of at most 32) and -7 for an empty value, which is not
    // reported as too short.
    const Row rows[] = {
        {"login", "cloudUserName", "bad name!", -2, "请填写正确的手机或邮箱作为Quendra ID"},
        {"sanityCheckPassword", "devicePassword", "abcd5", -3, "密码长度不足，请输入6–32位字符"},
        {"sanityCheckPassword", "devicePassword", std::string(33, 'a'), -4,
         "最多输入32位字符，密码过长"},
        {"sanityCheckPassword", "devicePassword", "", -7, "请输入密码"},
        {"sanityCheckPassword", "devicePassword", "abc def", -2, "密码中不能包含特殊字符"},
    };
    for (const Row& row : rows) {
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        EXPECT_EQ(client.client->CheckValueOfKey(row.value.c_str(), row.key, row.comm, text),
                  row.result)
            << row.comm << " " << row.key << " [" << row.value << "]";
        EXPECT_STREQ(text, row.text) << row.value;
    }
    // The strength texts of an accepted device password.
    for (int strength : {5, 4, 3}) {
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        // Strengths are looked up as positive codes among the same key's property texts, where
        // refusals have negative ones.
        EXPECT_EQ(client.client->GetKeyPropertyErrorMessage(strength, "devicePassword",
                                                            "sanityCheckPassword", text),
                  0);
        // The scale runs downwards: 5 is the weak password, 4 the medium one and 3 the strong one.
        EXPECT_STREQ(text, strength == 5   ? "密码强度：弱"
                           : strength == 4 ? "密码强度：中"
                                           : "密码强度：强");
    }
}

}  // namespace
