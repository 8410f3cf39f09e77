#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/engine/commconfig.h"
#include "comm/engine/commschematext.h"
#include "comm/server/kxwzorvaschema.h"
#include "comm/engine/kxwcommmethod.h"
#include "comm/server/kxwzorvamethods.h"
#include "support/log_capture.h"

namespace {

// The operations whose methods the management schema declares, with their keys.
const char* const kBuiltOperations[] = {
    "Login",
    "TokenLogin",
    "Logout",
    "RegisterUser",
    "SetOwnPassword",
    "SetOwnInfo",
    "GetCurrentUser",
    "SetCurrentProject",
    "GetRootProjects",
    "GetProjectChildren",
    "AddProject",
    "GetAllResourceInfo",
    "GetRootRegions",
    "GetRegionChildren",
    "GetRegionStatistics",
    "GetRootRegionsExcludeEmptyWithPermission",
    "GetRegionChildrenExcludeEmptyWithPermission",
    "GetEnterpriseInfo",
    "GetEnterpriseList",
    "GetDeviceInRegion",
    "GetDeviceInRegionWithPermission",
    "AddPreviewChn",
    "GetPreviewUrl",
    "DelPreviewChn",
    "GetMultitransUrl",
    "RequestThumbnail",
    "GetThumbnailUri",
    "RequestBidirectionStream",
    "GetPreviewDeviceInRegion",
    "GetPlaybackDeviceInRegion",
    "AddPlaybackChn",
    "GetPlaybackUrl",
    "SuspendPlayback",
    "SetPlaybackCfg",
    "SetPlaybackFlowRate",
    "DeletePlaybackChn",
    "GetStoragesById",
    "SearchYear",
    "SearchVideo",
    "SearchVideoV3",
    "ApproveUser",
    "QueryUserList",
    "QueryUserMenuList",
    "UserAuthorityCheck",
    "GetServerList",
    "GetServerDetails",
    "GetModuleSpec",
    "GetSystemVersion",
    "GetUtilityBrowserPage",
    "GetDeviceDetails",
    "ModifyDeviceDetails",
    "MoveDeviceListToProject",
    "MoveDeviceListToRegion",
    "GetDeviceList",
    "GetDeviceInfoByMac",
    "SyncDevInfo",
    "SyncDevInfoStatus",
    "CheckDevice",
    "GetMonitorDeviceInfoByPage",
    "GetDownLoadUrl",
    "StartDeviceDiscover",
    "GetDeviceDiscoverResult",
    "AddDeviceList",
    "GetAddingDeviceListResult",
    "GetAddedStatusByMacList",
    "GetDeviceGroupList",
    "GetDeviceListInGroup",
    "AddDeviceGroup",
    "UpdateDeviceGroup",
    "DeleteDeviceGroup",
    "CommReqToGetAlertMessages",
    "CommReqToGetZorvaMessages",
    "CommReqToSetReadForMessages",
    "CommReqToSetReadForUtilityMessages",
    "CommReqToSetReadForDevices",
    "CommReqToSetReadForProject",
    "CommReqToSetAllRead",
    "QueryAlarmMsgDistinctValue",
    "GetRecordUnionDeviceInfo",
    "AddDownloadFileChn",
    "DeleteDownloadFileChn",
    "SetVideoDownloadFlowRate",
    "SuspendDownloadFile",
    "UploadToServer",
    "CancelUploadToServer",
    "GetUploadToServerProcess",
    "CheckUploadServerAvailable",
    "MotionCtrl",
    "Reset",
    "GetAllPresets",
    "OperatePreset",
    "AddRecordCfgs",
    "DelRecordCfgs",
    "GetRecordCfgs",
    "SetRecordCfgs",
    "GetAllRecordPlans",
};

struct ServerSchema {
    CommConfig config;
    int result = -1;
    ServerSchema() {
        result = CommConfigLoadFromText(&config, commschema::zorvaServerSchema(),
                                        commschema::zorvaServerMessages());
    }
};

}  // namespace

// The compiled-in management schema and its message tables load without a single error line.
TEST(ZorvaTables, SchemaLoadsCleanly) {
    testenv::LogCapture log;
    ServerSchema schema;
    ASSERT_EQ(schema.result, 0) << log.text();
    EXPECT_EQ(schema.config.iMaxComm, 104);
    EXPECT_EQ(schema.config.GetCommCount(), 101);
    // The device requests' envelope: the device link sends it on its own path.
    EXPECT_GE(schema.config.FindCommSilently("passthrough"), 0);
    // The unread count stays undeclared: its request fails before anything is sent.
    EXPECT_LT(schema.config.FindCommSilently("getUnReadMsgCount"), 0);
    EXPECT_EQ(schema.config.iMaxServerError, 135);
    EXPECT_EQ(schema.config.iMaxPropertyError, 58);
    EXPECT_EQ(schema.config.iMaxServerSuccess, 0);
    EXPECT_FALSE(log.contains("error")) << log.text();
    EXPECT_FALSE(log.contains("Could not get")) << log.text();
}

// Every built operation's method is in the schema as a management method, its reply form agrees
// with the catalogue, and every comm of the schema is a catalogued method or the device
// passthrough.
TEST(ZorvaTables, BuiltMethodsAreDeclaredWithTheirReplyForm) {
    ServerSchema schema;
    ASSERT_EQ(schema.result, 0);
    for (const char* operation : kBuiltOperations) {
        SCOPED_TRACE(operation);
        const KXWZorvaMethod_s* method = KXWZorvaFindMethod(operation);
        ASSERT_NE(method, nullptr);
        const int index = schema.config.FindCommSilently(method->pcMethod);
        ASSERT_GE(index, 0);
        const CommInfo* info = schema.config.GetComm(index);
        EXPECT_EQ(info->iProtocolType, 6);
        EXPECT_EQ(info->iResponseType, method->iListType);
    }
    int count = 0;
    const KXWZorvaMethod_s* table = KXWZorvaMethodTable(&count);
    for (int c = 0; c < schema.config.GetCommCount(); ++c) {
        const char* name = schema.config.GetComm(c)->szName;
        // The device link's envelope is no management operation of the catalogue.
        bool found = std::strcmp(name, "passthrough") == 0;
        for (int i = 0; i < count; ++i) {
            found = found || std::strcmp(table[i].pcMethod, name) == 0;
        }
        EXPECT_TRUE(found) << name;
    }
}

// Every catalogued method, in each path form it can take, fits the engine's URL path field with
// its terminator; the list-type column names exactly the methods whose list is top-level.
TEST(ZorvaTables, EveryMethodPathFitsTheEnginePathField) {
    int count = 0;
    const KXWZorvaMethod_s* table = KXWZorvaMethodTable(&count);
    ASSERT_GT(count, 70);
    int listMethods = 0;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].pcOperation);
        EXPECT_TRUE(table[i].iTimeout == 5000 || table[i].iTimeout == 15000 ||
                    table[i].iTimeout == 20000 || table[i].iTimeout == 30000);
        EXPECT_TRUE(table[i].iListType == 0 || table[i].iListType == 4);
        EXPECT_LT(std::strlen(table[i].pcMethod), static_cast<size_t>(KXWCOMM_NAME_SIZE));
        listMethods += table[i].iListType == 4 ? 1 : 0;
        for (int app = 0; app <= 1; ++app) {
            for (int product = 0; product <= 1; ++product) {
                char path[KXWCOMM_URL_PATH_SIZE];
                const int length =
                    KXWZorvaMakeUrlPath(path, sizeof(path), table[i].pcMethod, table[i].pcModule,
                                        table[i].iVersion, app, product);
                ASSERT_GT(length, 0);
                EXPECT_EQ(static_cast<size_t>(length), std::strlen(path));
                EXPECT_LT(length, KXWCOMM_URL_PATH_SIZE);
            }
        }
    }
    EXPECT_EQ(listMethods, 29);
    // A path that does not fit is refused, never cut.
    char small[12];
    EXPECT_EQ(KXWZorvaMakeUrlPath(small, sizeof(small), "getRootProjects", "resource", 1, 0, 0),
              -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(KXWZorvaMakeUrlPath(nullptr, 8, "a", "b", 1, 0, 0), -1);
}

// The URL rule: sign-in and self-versioned methods keep the module path, the others get the
// version (and "/app" with the app flag); the product flag changes the first word.
TEST(ZorvaTables, UrlPathRule) {
    struct Case {
        const char* method;
        const char* module;
        int version;
        int app;
        int product;
        const char* expected;
    };
    const Case cases[] = {
        {"login", "account/v2/app", 2, 0, 0, "/vurn/account/v2/app"},
        {"login", "account/v1/token", 1, 0, 0, "/vurn/account/v1/token"},
        {"v3/searchVideo", "playback", 3, 0, 0, "/vurn/playback"},
        {"searchVideo", "playback", 2, 0, 0, "/vurn/playback/v2"},
        {"loginHistory", "account", 1, 0, 0, "/vurn/account/v1"},
        {"getRegionStatistics", "resource", 1, 0, 1, "/zorva/resource/v1"},
        {"queryAlarmLog", "logManager", 1, 1, 0, "/vurn/logManager/v1/app"},
        {"queryAlarmLog", "logManager", 1, 2, 0, "/vurn/logManager/v1"},
        {"getRootProjects", "resource", 1, 0, 0, "/vurn/resource/v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        char path[KXWCOMM_URL_PATH_SIZE];
        ASSERT_GT(KXWZorvaMakeUrlPath(path, sizeof(path), c.method, c.module, c.version, c.app,
                                      c.product),
                  0);
        EXPECT_STREQ(path, c.expected);
    }
}

// The catalogue gives the two sign-in forms by version and the region requests their timeouts.
TEST(ZorvaTables, CatalogueLookups) {
    const KXWZorvaMethod_s* login2 = KXWZorvaFindMethod("Login", 2);
    ASSERT_NE(login2, nullptr);
    EXPECT_STREQ(login2->pcModule, "account/v2/app");
    EXPECT_STREQ(KXWZorvaFindMethod("Login", 1)->pcModule, "account/v1/app");
    EXPECT_EQ(KXWZorvaFindMethod("Login", 3), nullptr);
    EXPECT_STREQ(KXWZorvaFindMethod("TokenLogin")->pcModule, "account/v1/token");
    EXPECT_EQ(KXWZorvaFindMethod("GetRegionChildren")->iTimeout, 15000);
    EXPECT_EQ(KXWZorvaFindMethod("GetRootRegions")->iTimeout, 5000);
    EXPECT_EQ(KXWZorvaFindMethod("GetRegionStatistics")->iProductWord, 1);
    EXPECT_EQ(KXWZorvaFindMethod("GetAllResourceInfo")->iProductWord, 0);
    EXPECT_STREQ(KXWZorvaFindMethod("GetAllResourceInfo")->pcModule, "statistics");
    EXPECT_EQ(KXWZorvaFindMethod("NoSuchOperation"), nullptr);
    EXPECT_EQ(KXWZorvaFindMethod(nullptr), nullptr);
}

// Server error codes resolve to their user texts and levels; an unknown code gives the
// unknown-code text with its number; the password strength texts resolve by method and key.
TEST(ZorvaTables, ErrorTexts) {
    ServerSchema schema;
    ASSERT_EQ(schema.result, 0);
    struct Case {
        int code;
        int result;
        int level;
        const char* text;
    };
    const Case cases[] = {
        {-80100, 0, 1, "用户名或密码错误"},
        {-20001, 0, 2, "请求失败，请登录之后再重试"},
        {-20002, 0, 3, "网络异常，请稍后重试"},
        {-20571, 0, 4, "设备离线"},
        {-20675, 0, 2, "您的Quendra ID已在另一地点登录，您被迫退出登录"},
        {-80125, 0, 1, "当前账户同时在线数超过限制"},
        {-82402, 0, 1, "登录过期，请重新登录后重试"},
        {-12345, -1, 0, "未知错误: -12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        char text[KXWCOMM_MESSAGE_SIZE] = "x";
        int level = -9;
        EXPECT_EQ(schema.config.GetErrorMessage(c.code, text, &level), c.result);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(level, c.level);
    }
    char text[KXWCOMM_MESSAGE_SIZE] = "";
    EXPECT_EQ(schema.config.GetKeyPropertyErrorMessage(5, "newPassword", "setOwnPassword", text),
              0);
    EXPECT_STREQ(text, "密码强度：弱");
    EXPECT_EQ(schema.config.GetKeyPropertyErrorMessage(3, "password", "registerUser", text), 0);
    EXPECT_STREQ(text, "密码强度：强");
    EXPECT_EQ(schema.config.GetKeyPropertyErrorMessage(-3, "password", "login", text), -1);
    EXPECT_STREQ(text, "未知错误: -3");
}

// The password change page's rows: the old password's refusals, each with its text at level 1.
TEST(ZorvaTables, OldPasswordRefusalTexts) {
    ServerSchema schema;
    ASSERT_EQ(schema.result, 0);
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {
        {-7, "请输入密码"},
        {-2, "密码中不能包含特殊字符"},
        {-3, "密码长度不足，请输入6–32位字符"},
        {-4, "最多输入32位字符"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        EXPECT_EQ(schema.config.GetKeyPropertyErrorMessage(row.code, "oldPassword",
                                                           "setOwnPassword", text),
                  0);
        EXPECT_STREQ(text, row.text);
        int level = -1;
        for (int i = 0; i < schema.config.iMaxPropertyError; ++i) {
            const PropertyErrorRecord& record = schema.config.pPropertyErrors[i];
            if (record.szText != nullptr && record.iCode == row.code &&
                std::strcmp(record.szText, row.text) == 0) {
                level = record.iLevel;
            }
        }
        EXPECT_EQ(level, 1);
    }
}

// Text to records: CRLF lines, an empty text gives only the end record, a line too long for the
// record refuses the whole text.
TEST(ZorvaTables, TextToRecords) {
    std::vector<char> records = CommTextToRecords("a b\r\nc\n", 8);
    ASSERT_EQ(records.size(), 24u);
    EXPECT_STREQ(&records[0], "a b");
    EXPECT_STREQ(&records[8], "c");
    EXPECT_STREQ(&records[16], "EOF");
    EXPECT_EQ(CommTextToRecords("", 8).size(), 8u);
    EXPECT_EQ(CommTextToRecords("1234567\n", 8).size(), 16u);
    EXPECT_TRUE(CommTextToRecords("12345678\n", 8).empty());
    EXPECT_TRUE(CommTextToRecords(std::string(300, 'x'), 512).empty());
    EXPECT_TRUE(CommTextToRecords("a", 3).empty());
    CommConfig config;
    EXPECT_EQ(CommConfigLoadFromText(&config, std::string(300, 'x'), ""), -1);
    EXPECT_EQ(CommConfigLoadFromText(nullptr, "start comm 1 1 1 1", ""), -1);
}
