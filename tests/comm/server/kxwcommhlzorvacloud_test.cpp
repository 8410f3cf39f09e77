/*
 * Checks the hosted client's tables, its request building and its reply and push readers without a
 * server. A call on an offline client returns a comm id, and that id leads to the queued URL and
 * body or lets a test plant a reply for the matching reader. A negative id means the request was
 * refused locally, which many tests confirm by a queue count that has not moved. The table tests
 * load the schema themselves and compare it with the method catalogue and the expected texts. Each
 * test builds its own schema or client, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comm/engine/engine_fixture.h"
#include "comm/server/kxwzorvamethods.h"
#include "comm/server/zorva_cloud_fixture.h"
#include "support/log_capture.h"

namespace {

using commtest::sameJson;
using zorvacloudtest::CloudSchema;
using zorvacloudtest::keysOf;
using zorvacloudtest::member;
using zorvacloudtest::OfflineCloudClient;

using Client = KXWCOMMHLZORVACLOUD;

}  // namespace

// The hosted schema and its message tables load without an error line, with the declared
// capacities, and leave the self-hosted administration undeclared.
TEST(ZorvaCloudTables, SchemaLoadsCleanly) {
    // The capture has to exist before the schema, because the loading, and any error line from it,
    // happens while the schema object is constructed.
    testenv::LogCapture log;
    CloudSchema schema;
    ASSERT_EQ(schema.result, 0) << log.text();
    // iMaxComm is the room in the table and GetCommCount() the number of entries in use, so 108 of
    // 110 places are taken. A change to the schema text that adds a comm has to update these
    // numbers.
    EXPECT_EQ(schema.config.iMaxComm, 110);
    EXPECT_EQ(schema.config.GetCommCount(), 108);
    EXPECT_EQ(schema.config.iMaxServerError, 126);
    EXPECT_EQ(schema.config.iMaxPropertyError, 49);
    EXPECT_FALSE(log.contains("error")) << log.text();
    EXPECT_FALSE(log.contains("Could not get")) << log.text();
    // "syncDevInfoStatus" is absent although the client has a method SyncDevInfoStatus(). That
    // method sends "getSyncDevStatus" instead, so the wire name cannot be derived from the
    // method's name.
    for (const char* absent :
         {"userAuthorityCheck", "queryAlarmLogForUtility", "syncDevInfoStatus", "getServerList",
          "getServerDetails", "startDeviceDiscover", "addDeviceList", "addRecordCfgs",
          "uploadToServer", "setAllLogReadForUtility"}) {
        EXPECT_LT(schema.config.FindCommSilently(absent), 0) << absent;
    }
}

// The password reset page's rows: account name, code and password refusals by method and key,
// each with its text at level 1.
TEST(ZorvaCloudTables, ResetPageRefusalTexts) {
    CloudSchema schema;
    ASSERT_EQ(schema.result, 0);
    struct Row {
        const char* comm;
        const char* key;
        int code;
        const char* text;
    };
    // The same code gets a different text for a different key. -7 asks for the missing value, be
    // it name, code or password, while for the password -4 is the too long case and -3 the too
    // short one. The three other refusals of "veriCode" share one text.
    const Row rows[] = {
        {"getResetPasswordVeriCode", "cloudUserName", -7, "请输入Quendra ID"},
        {"getResetPasswordVeriCode", "cloudUserName", -4, "Quendra ID最多为64位字符"},
        {"getResetPasswordVeriCode", "cloudUserName", -2, "请输入正确的手机号或邮箱地址"},
        {"getResetPasswordVeriCode", "cloudUserName", -6, "请填写正确的手机或邮箱作为Quendra ID"},
        {"resetBusinessAccountPassword", "veriCode", -7, "请输入验证码"},
        {"resetBusinessAccountPassword", "veriCode", -4, "请输入正确的验证码"},
        {"resetBusinessAccountPassword", "veriCode", -2, "请输入正确的验证码"},
        {"resetBusinessAccountPassword", "veriCode", -3, "请输入正确的验证码"},
        {"login", "password", -7, "请输入密码"},
        {"login", "password", -4, "长度超出限制"},
        {"login", "password", -2, "请输入密码"},
        {"login", "password", -3, "密码长度不足，请输入6–32位字符"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.comm) + " " + row.key + " " + std::to_string(row.code));
        char text[KXWCOMM_MESSAGE_SIZE] = "";
        // The lookup needs code, key and comm together; the code by itself would not tell the rows
        // apart.
        EXPECT_EQ(schema.config.GetKeyPropertyErrorMessage(row.code, row.key, row.comm, text), 0);
        EXPECT_STREQ(text, row.text);
        // The message call returns no level, so the records are searched for one with the same
        // code and text. The start value -1 stays if none matches and fails the check after the
        // loop.
        int level = -1;
        for (int i = 0; i < schema.config.iMaxPropertyError; ++i) {
            const PropertyErrorRecord& record = schema.config.pPropertyErrors[i];
            // The loop runs over the whole capacity, and strcmp must not be given a null pointer,
            // so records without a text are passed over first.
            if (record.szText != nullptr && record.iCode == row.code &&
                std::strcmp(record.szText, row.text) == 0) {
                level = record.iLevel;
            }
        }
        EXPECT_EQ(level, 1);
    }
}

// Every comm of the hosted schema is a catalogued method (hosted row first) with the reply form
// the catalogue gives; the push channel's comms use the method form, the business token 7.
TEST(ZorvaCloudTables, EveryCommIsCataloguedWithItsForm) {
    CloudSchema schema;
    ASSERT_EQ(schema.result, 0);
    int baseCount = 0;
    const KXWZorvaMethod_s* base = KXWZorvaMethodTable(&baseCount);
    int hostedCount = 0;
    const KXWZorvaMethod_s* hosted = KXWZorvaHostedMethodTable(&hostedCount);
    for (int c = 0; c < schema.config.GetCommCount(); ++c) {
        const CommInfo* info = schema.config.GetComm(c);
        SCOPED_TRACE(info->szName);
        // These three belong to the transport and are not looked up in the catalogue, so their
        // protocol form is checked here: 3 for "heartbeat" and "push", 6 for "passthrough".
        if (std::strcmp(info->szName, "heartbeat") == 0 || std::strcmp(info->szName, "push") == 0 ||
            std::strcmp(info->szName, "passthrough") == 0) {
            EXPECT_EQ(info->iProtocolType, std::strcmp(info->szName, "passthrough") == 0 ? 6 : 3);
            continue;
        }
        const KXWZorvaMethod_s* row = nullptr;
        // The hosted table is searched first and the base table only while row is still null. A
        // method listed in both is therefore judged by its hosted row.
        for (int i = 0; i < hostedCount && row == nullptr; ++i) {
            row = std::strcmp(hosted[i].pcMethod, info->szName) == 0 ? &hosted[i] : nullptr;
        }
        for (int i = 0; i < baseCount && row == nullptr; ++i) {
            row = std::strcmp(base[i].pcMethod, info->szName) == 0 ? &base[i] : nullptr;
        }
        // An ASSERT, as row is dereferenced right after it.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(info->iResponseType, row->iListType);
        // The push sign-in has form 3, "getBizToken" form 7, because its "result" is a bare text
        // rather than an object, and the remaining comms form 6.
        const int type = std::strcmp(info->szName, "loginPushServer") == 0 ? 3
                         : std::strcmp(info->szName, "getBizToken") == 0   ? 7
                                                                           : 6;
        EXPECT_EQ(info->iProtocolType, type);
    }
    // The hosted rows win over the self-hosted ones.
    EXPECT_STREQ(KXWZorvaFindHostedMethod("RequestThumbnail")->pcModule, "thumbnail");
    // The lookup takes the client's operation name with a capital, while the loop above compared
    // pcMethod, the name used on the wire.
    EXPECT_EQ(KXWZorvaFindHostedMethod("GetRegionStatistics")->iProductWord, 0);
    EXPECT_STREQ(KXWZorvaFindHostedMethod("Login")->pcModule, "account/v1/app");
    EXPECT_STREQ(KXWZorvaFindHostedMethod("GetRootRegions")->pcModule, "resource");
    // An unknown name gives null, so a caller has to test the pointer before using the row.
    EXPECT_EQ(KXWZorvaFindHostedMethod("NoSuchOperation"), nullptr);
}

// A cloud account's server errors get the hosted texts; a differing code without a text of its
// own is shown as the unknown-code text.
TEST(ZorvaCloudTables, ErrorTextsOfTheHostedTable) {
    OfflineCloudClient c;
    // Two rows look alike but differ: -20580 is shown with its number appended, while -71114 gets
    // the same words without a number.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {-80349, "设备已被当前账号绑定"},
        {-20601, "Quendra ID或密码错误"},
        {-20003, "服务器繁忙"},
        {-20580, "未知错误: -20580"},
        {-20507, "该设备已经被APP端或者云端解除绑定"},
        {-20506, "设备已被其他账号添加，请先从其他账号中删除此设备"},
        {-20662, "获取验证码次数过多，请24小时后重试"},
        {-71114, "未知错误"},
        {-80100, "用户名或密码错误"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.code);
        char text[KXWCOMM_MESSAGE_SIZE] = {};
        c.client->GetErrorMessage(row.code, text, nullptr);
        EXPECT_STREQ(text, row.text);
    }
}

// Methods the hosted schema does not declare fail locally; the one only it declares is sent.
TEST(ZorvaCloudRequests, UndeclaredMethodsFailLocally) {
    OfflineCloudClient c;
    EXPECT_LT(c.client->UserAuthorityCheck("queryAlarmLog", 1, nullptr), 0);
    EXPECT_LT(c.client->CommReqToGetZorvaMessages(0, 10, "p-1", 1, nullptr), 0);
    EXPECT_LT(c.client->GetServerList(0, 10, nullptr), 0);
    // The negative ids alone would not prove that nothing was queued before the refusal, so the
    // count is checked too.
    EXPECT_EQ(c.queued(), 0);
    // The root project id and the permission end up inside "filterAnd", the root under the name
    // "rootProjectId", while start and limit stay at the top level.
    const int id = c.client->GetAllDeviceInfoWithPermission("root-1", "preview", 0, 50, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/deviceManager/v1/getAllDeviceInfoWithPermission");
    EXPECT_TRUE(sameJson(c.body(id), R"({"start":0,"limit":50,
        "filterAnd":{"permissionType":"preview","rootProjectId":"root-1"}})"));
}

// The log requests get "/app" after the version for module "logManager" only; the hosted region
// statistics use the relay word and send only what they are given.
TEST(ZorvaCloudRequests, PathsOfTheLogRequestAndTheRegionStatistics) {
    OfflineCloudClient c;
    // Both rows use the same method name, so the difference in the path can come from the module
    // alone.
    const struct {
        const char* module;
        const char* url;
    } cases[] = {
        {"logManager", "/vurn/logManager/v1/app/getStunUrl"},
        {"deviceManager", "/vurn/deviceManager/v1/getStunUrl"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.module);
        // SendLogRequest() is called directly here and takes its comm id from the caller, so a
        // fresh one is generated for each row.
        const int id = c.client->SendLogRequest("", 5000, nullptr, "getStunUrl", row.module, 1,
                                                KXWCOMMUNICATION::GenCommID());
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.url(id), row.url);
    }
    // A null region id leaves the key out of the body instead of sending it empty. The child
    // region flag travels in both cases.
    const int all = c.client->GetRegionStatistics(nullptr, 1, nullptr);
    ASSERT_GE(all, 0);
    EXPECT_EQ(c.url(all), "/vurn/resource/v1/getRegionStatistics");
    EXPECT_EQ(keysOf(c.body(all)), std::vector<std::string>{"containChildRegion"});
    const int one = c.client->GetRegionStatistics("r-9", 0, nullptr);
    EXPECT_TRUE(sameJson(c.body(one), R"({"regionId":"r-9","containChildRegion":0})"));
}

// The password recovery code request goes wrapped in "passthrough": the inner request with the
// account type the name's form tells, as the enumeration's word; a name of neither form, or a
// method name the envelope cannot hold, queues nothing.
TEST(ZorvaCloudRequests, PassthroughEnvelopeOfThePasswordRecovery) {
    OfflineCloudClient c;
    // The expected values include their JSON quotes: the wrapped request carries "0" or "1" as a
    // text, not as a number. An address with an at sign gives "0" and an eleven-digit phone number
    // gives "1".
    const struct {
        const char* name;
        const char* accountType;
    } cases[] = {{"bob@example.com", "\"0\""}, {"13912345678", "\"1\""}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const int id =
            c.client->GetResetPasswordVeriCode(row.name, "Zorva_Windows", "GUID-1", nullptr);
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.url(id), "/vurn/account/v1/passthrough");
        CommMethod* m = c.method(id);
        ASSERT_NE(m, nullptr);
        // The caller passes no timeout, so 5000 is the value the method chooses itself.
        EXPECT_EQ(m->iTimeout, 5000);
        const std::string body = c.body(id);
        EXPECT_EQ(member(body, {"method"}), "\"getResetPasswordVeriCode\"");
        EXPECT_TRUE(sameJson(member(body, {"requestData"}),
                             std::string(R"({"cloudUserName":")") + row.name +
                                 R"(","accountType":)" + row.accountType +
                                 R"(,"appType":"Zorva_Windows","terminalUUID":"GUID-1"})"))
            << body;
    }
    // The count is remembered after the accepted requests, so the refusals that follow can be
    // shown to add nothing to it.
    const int sent = c.queued();
    EXPECT_LT(c.client->GetResetPasswordVeriCode("bob", "Zorva_Windows", "GUID-1", nullptr), 0);
    EXPECT_EQ(c.queued(), sent);

    // A method name of 65 characters does not fit the envelope: nothing is queued and the inner
    // values are gone too.
    const std::string longName(65, 'm');
    const int commId = KXWCOMMUNICATION::GenCommID();
    // Does by hand what the public calls do: the value is stored under the inner method and a
    // fresh id, and that same id is then passed to SendPassthrough(). The order matters, since the
    // envelope is built from what is already stored.
    ASSERT_GE(c.comm()->SetStringValue(commId, "bob@example.com", "cloudUserName",
                                       "checkResetPasswordVeriCode"),
              0);
    EXPECT_LT(c.client->SendPassthrough("cloudUserName", 5000, nullptr, longName.c_str(), "account",
                                        1, commId),
              0);
    EXPECT_EQ(c.queued(), sent);
    // Being below 1 covers both a count of zero and a negative return. Either way no "method"
    // value remains in the envelope under this id.
    EXPECT_LT(c.comm()->CountRequestInstances("method", nullptr, commId, "passthrough"), 1);

    // A good request directly after the refused ones shows that they left nothing behind that
    // would get into the next envelope.
    const int check = c.client->CheckResetPasswordVeriCode("bob@example.com", "123456", nullptr);
    ASSERT_GE(check, 0);
    EXPECT_TRUE(sameJson(c.body(check), R"({"method":"checkResetPasswordVeriCode",
        "requestData":{"cloudUserName":"bob@example.com","veriCode":"123456"}})"));
    const int checked = c.queued();
    // The code has to be six digits. The first text is one digit short, and the second has the
    // right length but contains a letter.
    EXPECT_LT(c.client->CheckResetPasswordVeriCode("bob@example.com", "12345", nullptr), 0);
    EXPECT_LT(c.client->CheckResetPasswordVeriCode("bob@example.com", "12a456", nullptr), 0);
    EXPECT_EQ(c.queued(), checked);
}

// The business reset sends "accountType" as an int by the kind given (a key the service
// declares as a reply key still travels), and none for another kind.
TEST(ZorvaCloudRequests, ResetBusinessAccountPasswordAccountType) {
    OfflineCloudClient c;
    // The account name "ann" is neither an e-mail address nor a phone number, so the type can come
    // only from the kind argument. The wrapped code request works the other way round and derives
    // it from the name.
    const struct {
        int kind;
        const char* expected;
    } cases[] = {
        {KXWZORVACLOUD_ACCOUNT_EMAIL,
         R"({"username":"ann","accountType":0,"password":"Secret#12","veriCode":"654321"})"},
        {KXWZORVACLOUD_ACCOUNT_PHONE,
         R"({"username":"ann","accountType":1,"password":"Secret#12","veriCode":"654321"})"},
        {3, R"({"username":"ann","password":"Secret#12","veriCode":"654321"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        // The third row shows that an unknown kind is not an error: the request is still queued,
        // just without the key.
        const int id =
            c.client->ResetBusinessAccountPassword("ann", "Secret#12", row.kind, "654321", nullptr);
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.url(id), "/vurn/account/v1/resetBusinessAccountPassword");
        EXPECT_TRUE(sameJson(c.body(id), row.expected));
    }
    const int sent = c.queued();
    // Five digits are too few here as well, and the refusal has to come before anything is queued.
    EXPECT_LT(c.client->ResetBusinessAccountPassword("ann", "Secret#12", 1, "65432", nullptr), 0);
    EXPECT_EQ(c.queued(), sent);
}

// The hosted sign-in: always version 1, four keys without an enterprise code and five with one.
TEST(ZorvaCloudRequests, LoginWithAndWithoutEnterpriseCode) {
    OfflineCloudClient c;
    // The 2 asks for another version, but the path still has v1. The empty enterprise code is
    // treated like the null one in the third call: its key is left out.
    const int plain =
        c.client->Login("ann@example.com", "Secret#12", "", "Zorva_Windows", "GUID-1", 2, nullptr);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(c.url(plain), "/vurn/account/v1/app/login");
    EXPECT_TRUE(sameJson(c.body(plain), R"({"username":"ann@example.com","password":"Secret#12",
        "appType":"Zorva_Windows","terminalUUID":"GUID-1"})"));
    const int coded = c.client->Login("ann@example.com", "Secret#12", "ENT42", "Zorva_Windows",
                                      "GUID-1", 1, nullptr);
    ASSERT_GE(coded, 0);
    // The lists are compared as vectors, so the order of the keys in the body is checked as well
    // as their presence.
    EXPECT_EQ(keysOf(c.body(coded)), (std::vector<std::string>{"username", "password", "appType",
                                                               "terminalUUID", "enterpriseCode"}));
    // A null password is named but not stored: the body goes without it.
    const int noPassword =
        c.client->Login("ann@example.com", nullptr, nullptr, "Zorva_Windows", "GUID-1", 1, nullptr);
    ASSERT_GE(noPassword, 0);
    EXPECT_EQ(keysOf(c.body(noPassword)),
              (std::vector<std::string>{"username", "appType", "terminalUUID"}));
    const int logout = c.client->Logout(nullptr);
    EXPECT_EQ(c.url(logout), "/vurn/account/v1/logout");
}

// The account, project and group requests that name the root project send it; the change of a
// group does not.
TEST(ZorvaCloudRequests, RootProjectIdIsSentWhereTheServiceWantsIt) {
    OfflineCloudClient c("root-7");
    // Device ids are passed as rows of 64 characters, with the number of rows as a separate
    // argument. That is why the calls below give a 1 after ids.
    const char ids[1][64] = {"dev-1"};
    // Some rows show what is left out or passed through. SetOwnInfo() drops null and empty texts,
    // so just the phone travels beside the root id. GetServiceStatus() sends its own argument,
    // even an empty one, and not the root id. The requests that name a group by its number carry
    // no project id.
    const struct {
        const char* name;
        // Taking the client as a parameter lets one loop run calls with quite different arguments.
        // The lambdas that capture by reference use ids, which lives until the test ends.
        std::function<int(Client&)> call;
        const char* url;
        const char* body;
    } cases[] = {
        {"current user", [](Client& k) { return k.GetCurrentUser(nullptr); },
         "/vurn/account/v1/getCurrentUser", R"({"projectId":"root-7"})"},
        {"own info",
         [](Client& k) { return k.SetOwnInfo(nullptr, "", "", "13912345678", nullptr); },
         "/vurn/account/v1/setOwnInfo", R"({"projectId":"root-7","phone":"13912345678"})"},
        {"root projects", [](Client& k) { return k.GetRootProjects(nullptr); },
         "/vurn/resource/v1/getRootProjects", R"({"projectId":"root-7"})"},
        {"group list", [](Client& k) { return k.GetDeviceGroupList(nullptr); },
         "/vurn/account/v1/getDeviceGroupList", R"({"projectId":"root-7"})"},
        {"add group", [&](Client& k) { return k.AddDeviceGroup("g", 4, 10, ids, 1, nullptr); },
         "/vurn/account/v1/addDeviceGroup",
         R"({"projectId":"root-7","deviceGroupName":"g","screenCount":4,"touringInterval":10,
             "devIdList":["dev-1"]})"},
        {"update group",
         [&](Client& k) { return k.UpdateDeviceGroup(3, "g", 4, 10, ids, 1, nullptr); },
         "/vurn/account/v1/updateDeviceGroup",
         R"({"deviceGroupId":3,"deviceGroupName":"g","screenCount":4,"touringInterval":10,
             "devIdList":["dev-1"]})"},
        {"group devices", [](Client& k) { return k.GetDeviceListInGroup(3, 0, 10, nullptr); },
         "/vurn/account/v1/getDeviceListInGroup", R"({"deviceGroupId":3,"orderId":0,"limit":10})"},
        {"delete group", [](Client& k) { return k.DeleteDeviceGroup(3, nullptr); },
         "/vurn/account/v1/deleteDeviceGroup", R"({"deviceGroupId":3})"},
        {"service status", [](Client& k) { return k.GetServiceStatus("", nullptr); },
         "/vurn/costCenter/v1/getServiceStatus", R"({"projectId":""})"},
        {"sync state", [](Client& k) { return k.SyncDevInfoStatus(nullptr); },
         "/vurn/deviceManager/v1/getSyncDevStatus", "{}"},
        {"stun", [](Client& k) { return k.GetStunUrl(nullptr); }, "/vurn/stun/v1/getStunUrl", "{}"},
        {"business token", [](Client& k) { return k.GetBizToken("vurn.relays", nullptr); },
         "/vurn/account/v1/getBizToken", R"({"serviceId":"vurn.relays"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const int id = row.call(*c.client);
        ASSERT_GE(id, 0);
        EXPECT_EQ(c.url(id), row.url);
        EXPECT_TRUE(sameJson(c.body(id), row.body));
    }
}

// While the root project id is empty the requests that need it are refused and nothing goes
// out; the service status may ask with an empty one.
TEST(ZorvaCloudRequests, EmptyRootProjectIdIsRefusedLocally) {
    // A null argument to the fixture leaves the root project id empty, which is the one thing
    // wrong with the calls below. Their other arguments are valid, so the refusals can be put down
    // to it.
    OfflineCloudClient c(nullptr);
    KXWZorvaRole_s role;
    std::strcpy(role.roleName, "viewer");
    const int32_t roles[] = {2};
    const char ids[1][64] = {"dev-1"};
    const std::vector<std::function<int(Client&)>> calls = {
        [](Client& k) { return k.GetCurrentUser(nullptr); },
        [](Client& k) { return k.SetOwnInfo("ann", "Ann", "", "", nullptr); },
        [](Client& k) { return k.GetRootProjects(nullptr); },
        [](Client& k) { return k.GetDeviceGroupList(nullptr); },
        [&](Client& k) { return k.AddDeviceGroup("g", 4, 10, ids, 1, nullptr); },
        [&](Client& k) { return k.AddRole(&role, nullptr); },
        [&](Client& k) { return k.CustomCreateAccount("bo", "Secret#12", roles, 1, nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(calls[i](*c.client), 0);
    }
    // One count after the loop is enough, since a single queued request from any row would make it
    // differ from zero.
    EXPECT_EQ(c.queued(), 0);
    // This call is accepted because it sends the project id it is given and does not depend on the
    // stored root id.
    EXPECT_GE(c.client->GetServiceStatus("", nullptr), 0);
}

// The root project id setter keeps the field terminated: 63 characters fit, 64 are refused and
// the old id stays; a null text changes nothing.
TEST(ZorvaCloudRequests, RootProjectIdSetterBounds) {
    OfflineCloudClient c("old-root");
    testenv::LogCapture log;
    // 63 characters and the terminator fill a field of 64 exactly, so this is the longest id that
    // can be stored whole.
    const std::string fits(63, 'p');
    // Despite its name, this function sets the root project id and not a host name, as the
    // "projectId" of the next request shows.
    EXPECT_EQ(KXWCommHLZorvaCloudSetHostName(c.client.get(), fits.c_str()), 0);
    const int sent = c.client->GetRootProjects(nullptr);
    EXPECT_EQ(member(c.body(sent), {"projectId"}), "\"" + fits + "\"");

    // A known short id is stored before the refused one. If the setter had copied a part of the
    // long text before refusing it, the last request of the test would show it.
    EXPECT_EQ(KXWCommHLZorvaCloudSetHostName(c.client.get(), "old-root"), 0);
    const std::string full(64, 'q');
    EXPECT_EQ(KXWCommHLZorvaCloudSetHostName(c.client.get(), full.c_str()), -1);
    EXPECT_TRUE(log.contains("root project id of 64 characters refused")) << log.text();
    // A null text counts as success and returns 0, while a null client is an error and returns -1.
    EXPECT_EQ(KXWCommHLZorvaCloudSetHostName(c.client.get(), nullptr), 0);
    EXPECT_EQ(KXWCommHLZorvaCloudSetHostName(nullptr, "x"), -1);
    const int kept = c.client->GetCurrentUser(nullptr);
    EXPECT_EQ(member(c.body(kept), {"projectId"}), "\"old-root\"");
}

// Thumbnails go to module "thumbnail" with the FTP target, even without device ids.
TEST(ZorvaCloudRequests, ThumbnailRequestCarriesTheFtpTarget) {
    OfflineCloudClient c;
    // An empty device list is not refused: the request is queued and still carries the target.
    const int none = c.client->RequestThumbnail({}, "ftp://10.0.0.2/t", "up", "pw", nullptr);
    ASSERT_GE(none, 0);
    EXPECT_EQ(c.url(none), "/vurn/thumbnail/v1/requestThumbnail");
    // This is a plain text comparison and not sameJson(), so the order of the three keys counts.
    EXPECT_EQ(member(c.body(none), {"ftp"}),
              R"({"url":"ftp://10.0.0.2/t","username":"up","password":"pw"})");
    const int two =
        c.client->RequestThumbnail({"d-1", "d-2"}, "ftp://10.0.0.2/t", "up", "pw", nullptr);
    // The device ids travel as an array although their key is the singular "devId".
    EXPECT_TRUE(sameJson(c.body(two), R"({"devId":["d-1","d-2"],
        "ftp":{"url":"ftp://10.0.0.2/t","username":"up","password":"pw"}})"));
    ASSERT_GE(two, 0);
}

// A role: its projects, its menus with the rights' values only, one region of each kind; the
// reply's role id. An account: its roles and no login plan.
TEST(ZorvaCloudRequests, AddRoleAndCustomCreateAccount) {
    OfflineCloudClient c("root-3");
    KXWZorvaRole_s role;
    std::strcpy(role.roleName, "viewer");
    // The counts have to match the arrays set beside them, because the arrays are bare pointers
    // that carry no length of their own.
    role.projectCount = 1;
    role.projects = new KXWZorvaRoleProject_s[1]{};
    std::strcpy(role.projects[0].projectId, "p-1");
    std::strcpy(role.projects[0].projectName, "Site");
    role.menuCount = 2;
    role.menus = new KXWZorvaMenu_s[2];
    role.menus[0].menuId = 11;
    std::strcpy(role.menus[0].menuUrl, "/live");
    role.menus[0].authCount = 2;
    // Each right is a pair, and just its second number is sent: {1, 2} and {3, 4} become
    // "authList":[2,4].
    role.menus[0].auths = new KXWZorvaMenuAuth_s[2]{{1, 2}, {3, 4}};
    // The second menu is given no rights, and its "authList" still has to appear in the body as an
    // empty array.
    role.menus[1].menuId = 12;
    std::strcpy(role.menus[1].menuUrl, "/replay");
    const int id = c.client->AddRole(&role, nullptr);
    ASSERT_GE(id, 0);
    EXPECT_EQ(c.url(id), "/vurn/account/v1/addRole");
    // Two project ids appear here: the one at the top is the client's root project, and those in
    // "projectList" come from the role. The three region lists are filled by the call itself, as
    // the test sets no regions in the role.
    EXPECT_TRUE(sameJson(c.body(id), R"({"projectId":"root-3","roleName":"viewer",
        "projectList":[{"projectId":"p-1","projectName":"Site"}],
        "menuList":[{"menuId":11,"menuUrl":"/live","authList":[2,4]},
                    {"menuId":12,"menuUrl":"/replay","authList":[]}],
        "previewRegions":[1],"playbackRegions":[1],"ptzRegions":[1]})"))
        << c.body(id);
    const int replied = c.client->AddRole(&role, nullptr);
    ASSERT_EQ(c.reply(replied, R"({"error_code":0,"result":{"roleId":77}})"), 0);
    int32_t roleId = -1;
    // The first read takes the value out of the reply, yet a second read also returns 0 and leaves
    // the output alone. A return of 0 therefore does not prove that a role id was there, and a
    // caller that needs to know has to preset the output.
    EXPECT_EQ(c.client->OnAddRole(replied, &roleId), 0);
    EXPECT_EQ(roleId, 77);
    // Absent: 0, the output kept.
    EXPECT_EQ(c.client->OnAddRole(replied, &roleId), 0);
    EXPECT_EQ(roleId, 77);
    EXPECT_EQ(c.client->OnAddRole(replied, nullptr), -1);

    const int32_t roles[] = {2, 5};
    const int account = c.client->CustomCreateAccount("bo", "Secret#12", roles, 2, nullptr);
    ASSERT_GE(account, 0);
    EXPECT_TRUE(sameJson(c.body(account), R"({"projectId":"root-3","username":"bo",
        "password":"Secret#12","roleList":[2,5]})"));
    // A role id of 0 is refused locally, although the count and the other arguments are the kind
    // accepted above.
    const int32_t badRoles[] = {0};
    EXPECT_LT(c.client->CustomCreateAccount("bo", "Secret#12", badRoles, 1, nullptr), 0);
}

// The hosted readers: the details' address from "ipAddress", the synchronisation percentage,
// the STUN address, the business token and the service status (0 even when keys are absent).
TEST(ZorvaCloudReplies, ReadersOfTheHostedReplies) {
    OfflineCloudClient c;
    const int details = c.client->GetDeviceDetails("d-1", nullptr);
    // The reply holds two different addresses, so the value read back tells which key the reader
    // uses.
    ASSERT_EQ(c.reply(details, R"({"error_code":0,"result":{"devId":"d-1",
        "deviceCatagory":"ipc","ipAddress":"10.0.0.9","ip":"10.9.9.9"}})"),
              0);
    KXWZorvaDevice_s device;
    c.client->OnGetDeviceDetails(details, &device);
    EXPECT_STREQ(device.szIp, "10.0.0.9");

    const int sync = c.client->SyncDevInfoStatus(nullptr);
    ASSERT_EQ(c.reply(sync, R"({"error_code":0,"result":{"percent":40}})"), 0);
    int32_t percent = -1;
    EXPECT_EQ(c.client->OnSyncDevInfoStatus(sync, &percent), 0);
    EXPECT_EQ(percent, 40);
    // A null output is reported as -1, before it could be written to.
    EXPECT_EQ(c.client->OnGetSyncDevStatus(sync, nullptr), -1);

    const int stun = c.client->GetStunUrl(nullptr);
    ASSERT_EQ(c.reply(stun, R"({"error_code":0,"result":{"ip":"stun.example:3478"}})"), 0);
    // The buffer starts with another text, so the check below proves that the reader replaced it.
    // Reading the same id again gives 0 and leaves the address in place.
    char address[KXWZORVACLOUD_STUN_SIZE] = "old";
    EXPECT_EQ(c.client->OnGetStunUrl(stun, address), 0);
    EXPECT_STREQ(address, "stun.example:3478");
    EXPECT_EQ(c.client->OnGetStunUrl(stun, address), 0);
    EXPECT_STREQ(address, "stun.example:3478");

    // The business token's "result" is the reply's top-level text.
    const int biz = c.client->GetBizToken("vurn.relays", nullptr);
    ASSERT_EQ(c.reply(biz, R"({"error_code":0,"result":"bt-123"})"), 0);
    char token[KXWZORVACLOUD_BIZ_TOKEN_SIZE] = {};
    // The first read uses the token up. A second read of the same id fails with a negative value,
    // unlike the repeated STUN read above, so the caller has to keep the token from the first one.
    EXPECT_EQ(c.client->OnGetBizToken(biz, token), 0);
    EXPECT_STREQ(token, "bt-123");
    EXPECT_LT(c.client->OnGetBizToken(biz, token), 0);
    EXPECT_EQ(c.client->OnGetBizToken(biz, nullptr), -1);

    const int status = c.client->GetServiceStatus("p-1", nullptr);
    // "isOwner" arrives as the text "true" and is handed out as the number 1, while "status" is
    // already a number.
    ASSERT_EQ(c.reply(status, R"({"error_code":0,"result":{"status":1,"isOwner":"true"}})"), 0);
    int32_t state = -1;
    int32_t owner = -1;
    EXPECT_EQ(c.client->OnGetServiceStatus(status, &state, &owner), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(owner, 1);
    // The keys have been read by now, and the call still returns 0 with the earlier owner value
    // kept, so the return value does not tell whether the reply had them.
    EXPECT_EQ(c.client->OnGetServiceStatus(status, &state, &owner), 0);
    EXPECT_EQ(owner, 1);

    // The devices a user may reach, declared only by this service.
    const int all = c.client->GetAllDeviceInfoWithPermission("root-1", "preview", 0, 50, nullptr);
    ASSERT_EQ(c.reply(all, R"({"error_code":0,"result":{"list":[{"projectId":"p-1",
        "devId":"d-1"},{"projectId":"p-2","devId":"d-2"}]}})"),
              0);
    // Each pair holds the project id first and the device id second. Both are strings, so the
    // compiler would not notice if they were swapped.
    std::vector<std::pair<std::string, std::string>> devices;
    EXPECT_EQ(c.client->OnGetAllDeviceInfoWithPermission(all, &devices), 0);
    EXPECT_EQ(devices,
              (std::vector<std::pair<std::string, std::string>>{{"p-1", "d-1"}, {"p-2", "d-2"}}));
}

// The push token uploads: -1 for an empty text with nothing queued, else the log path with the
// three keys.
TEST(ZorvaCloudPush, TokenUploads) {
    OfflineCloudClient c;
    // The three refused calls put the missing text in the third, the second and the first place,
    // once as a null pointer and twice as an empty text.
    EXPECT_EQ(c.client->UploadAndroidPushToken("GUID-1", "app-1", "", nullptr), -1);
    EXPECT_EQ(c.client->UploadAndroidPushToken("GUID-1", nullptr, "pt", nullptr), -1);
    EXPECT_EQ(c.client->UploadiOSDeviceToken("", "11", "dt", nullptr), -1);
    EXPECT_EQ(c.queued(), 0);
    const int android = c.client->UploadAndroidPushToken("GUID-1", "app-1", "pt-9", nullptr);
    ASSERT_GE(android, 0);
    EXPECT_EQ(c.url(android), "/vurn/logManager/v1/app/uploadAndroidPushToken");
    EXPECT_TRUE(
        sameJson(c.body(android), R"({"termId":"GUID-1","appId":"app-1","pushToken":"pt-9"})"));
    // The iOS upload uses other keys for the same positions: "appType" in place of "appId" and
    // "deviceToken" in place of "pushToken".
    const int ios = c.client->UploadiOSDeviceToken("GUID-1", "11", "dt-3", nullptr);
    ASSERT_GE(ios, 0);
    EXPECT_EQ(c.url(ios), "/vurn/logManager/v1/app/uploadiOSDeviceToken");
    EXPECT_TRUE(
        sameJson(c.body(ios), R"({"termId":"GUID-1","appType":"11","deviceToken":"dt-3"})"));
}

// A service notice fills only its common fields; a device notice also the device fields, the
// attachments' two numbers and the non-empty resources.
TEST(ZorvaCloudPush, NoticeReader) {
    OfflineCloudClient c;
    // This notice carries values for device fields such as "devId", "msgTime" and "resources" on
    // purpose. When they come out empty below, it is because of the message type and not because
    // they were missing.
    const int service = c.push(R"({"id":5,"params":{"title":"T","body":"B",
        "protocolVersion":"1.0","extParameters":{"msgType":"serviceMsg","logId":91,
        "logTime":1700000000,"rootProjectId":"root-1","readMark":1,"devId":"d-9",
        "msgTime":5,"videoMark":1,"resources":["x"]}}})");
    KXWPushNotice_s notice;
    EXPECT_EQ(c.client->OnGetAlertMessagePB(service, &notice), 0);
    EXPECT_EQ(notice.commId, service);
    // The notice has no such field, so the time is supplied on the receiving side. The bound
    // merely rules out a value that was not set.
    EXPECT_GT(notice.receivedAt, 1600000000);
    EXPECT_EQ(notice.title, "T");
    EXPECT_EQ(notice.body, "B");
    EXPECT_EQ(notice.protocolVersion, "1.0");
    EXPECT_EQ(notice.msgType, "serviceMsg");
    EXPECT_EQ(notice.logId, 91);
    EXPECT_EQ(notice.logTime, 1700000000);
    EXPECT_EQ(notice.rootProjectId, "root-1");
    EXPECT_TRUE(notice.readMark);
    EXPECT_EQ(notice.devId, "");
    EXPECT_EQ(notice.msgTime, 0);
    EXPECT_FALSE(notice.videoMark);
    EXPECT_TRUE(notice.resources.empty());

    // "attachments" may be an object or a text that itself contains JSON. The two numbers are
    // taken as a pair: with "msgSubType" missing, even the "msgType" of 2 that is present is not
    // stored, and both outputs keep the -7 and -8 set before the call.
    const struct {
        const char* name;
        const char* attachments;
        int32_t type;
        int32_t subType;
    } cases[] = {
        {"object", R"({"msgType":2,"msgSubType":5})", 2, 5},
        {"text", R"("{\"msgType\":3,\"msgSubType\":6}")", 3, 6},
        {"no subtype", R"({"msgType":2})", -7, -8},
        {"not JSON", R"("msgType=2")", -7, -8},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The attachment is inserted without quotes, because the rows that stand for a text bring
        // their own. The three braces at the end close "extParameters", "params" and the notice.
        const int device = c.push(std::string(R"({"id":6,"params":{"title":"Motion",
            "extParameters":{"msgType":"newDeviceMsg","logId":92,"msgTime":1700000001000,
            "projectId":"p-2","devId":"d-1","devType":"ipc","devName":"Door",
            "screenWarningMark":1,"videoMark":0,"resources":["a","","b"],"attachments":)") +
                                  row.attachments + "}}}");
        KXWPushNotice_s got;
        // These start values do not occur in any attachment, so a result of -7 and -8 means that
        // the reader left the fields alone.
        got.attachedMsgType = -7;
        got.attachedMsgSubType = -8;
        EXPECT_EQ(c.client->OnGetAlertMessagePB(device, &got), 0);
        EXPECT_EQ(got.msgType, "newDeviceMsg");
        // A time in milliseconds does not fit into 32 bits, so the field has to stay a 64-bit one.
        EXPECT_EQ(got.msgTime, 1700000001000);
        EXPECT_EQ(got.projectId, "p-2");
        EXPECT_EQ(got.devId, "d-1");
        EXPECT_EQ(got.devType, "ipc");
        EXPECT_EQ(got.devName, "Door");
        EXPECT_TRUE(got.screenWarningMark);
        EXPECT_FALSE(got.videoMark);
        // The empty resource in the middle is dropped and the order of the others is kept.
        EXPECT_EQ(got.resources, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(got.attachedMsgType, row.type);
        EXPECT_EQ(got.attachedMsgSubType, row.subType);
    }
    EXPECT_EQ(c.client->OnGetAlertMessagePB(service, nullptr), -1);
}

// The push sign-in refuses a token longer than the schema allows before anything is queued.
TEST(ZorvaCloudPush, PushLoginRefusesAnOverlongToken) {
    OfflineCloudClient c;
    KXWPushAppInfo_s info{"GUID-1", "app-1", "1.2.3", "11", "Windows", "12", "1.0"};
    // 300 characters are meant to be clearly over the limit; the exact boundary is not tested
    // here.
    const std::string token(300, 't');
    EXPECT_LT(c.client->PushLogin(&info, token.c_str(), nullptr), 0);
    // A null record is caught separately and gives exactly -1, while for the refused token the
    // test asks for no more than a negative value.
    EXPECT_EQ(c.client->PushLogin(nullptr, "t", nullptr), -1);
    // Checked once at the end, so it covers both refused sign-ins.
    EXPECT_EQ(c.queued(), 0);
}
