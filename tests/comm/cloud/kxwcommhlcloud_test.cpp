// The cloud-account client offline: each builder's queued method (comm, descriptor, JSON body,
// submit form, timeout), the refusals that queue nothing, and the readers on replies filed as
// the engine files them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/cloud/cloud_fixture.h"
#include "comm/engine/kxwcommlogtext.h"
#include "support/log_capture.h"
#include "util/base/kxwlog.h"
#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

using cloudtest::OfflineClient;
using cloudtest::repeat;
using cloudtest::sameJson;

// Has 40 characters. The expected bodies below are raw strings and spell the id out again, so a
// change here has to be made there too.
constexpr char kDeviceId[] = "0123456789abcdef0123456789abcdef01234567";

// How GoldenRequests reads the forms: Cmd expects kind 5 and the others kind 0, Push expects the
// push flag, and Url expects the anonymous flag of a request that goes out without a token.
enum class Form { Cmd, Plain, Push, Url };

// One builder call with the queued method it must give. The function gets a new client for each
// row, so rows do not depend on their order.
struct BuildCase {
    const char* name;
    std::function<int(KXWCOMMHLCLOUD&)> build;
    const char* comm;
    // Names the keys in order, with the keys of a group between parentheses after the group's
    // name. It may name a key that the body lacks: with a null token, login still lists "token"
    // here while the JSON has none.
    const char* descriptor;
    // Compared as JSON and not as text, which is why the raw strings may be broken over lines and
    // indented.
    const char* json;
    Form form;
};

// Gives the three relay cases the same data, so that the differences between their bodies come
// from the version alone: "1.3" and "1.2" select snake-case relay keys, an empty version the
// camel-case ones.
CloudShareInfo socialShare(const char* relayVersion) {
    // Starts zeroed, so every text or number not set below is empty or 0.
    CloudShareInfo s{};
    std::strcpy(s.szShareId, "share-9");
    std::strcpy(s.szDeviceId, "dev-1");
    std::strcpy(s.szVersion, "2");
    std::strcpy(s.szName, "door");
    s.iType = 1;
    s.iShareExpiresIn = 3600;
    // Travels together with the share id. Version 1.3 puts the pair into extra_data.share_info,
    // the form without version into shareInfo, and 1.2 sends neither.
    s.iSeqNum = 7;
    // An empty sub-device is still sent, as "subDevice":"" in all three bodies, unlike the
    // optional texts of other builders that are left out when empty.
    std::strcpy(s.szSubDevice, "");
    std::strcpy(s.szCategory, "cam");
    std::strcpy(s.social.szUploaderKey, "up");
    std::strcpy(s.social.szDatetime, "20240101");
    std::strcpy(s.social.aszPlatform[0], "wx");
    std::strcpy(s.social.aszPlatform[1], "qq");
    // Must agree with the platform names set above; the two are joined with a bar and sent as
    // "wx|qq".
    s.social.iPlatformCount = 2;
    // Shows up in the body without version and in neither of the versioned ones.
    std::strcpy(s.social.szTokenType, "tt");
    s.social.iStreamType = 1;
    s.social.iProtocol = 2;
    // The server and its two ports are sent for version 1.3 and for no version. The body for 1.2
    // has none of the three, although they are filled here as well.
    std::strcpy(s.social.szRelayServer, "relay.test");
    s.social.iRelayPort = 80;
    s.social.iRelaysPort = 443;
    std::strcpy(s.social.szRelayRequestUrl, "/r");
    std::strcpy(s.social.szLocalRequestUrl, "/l");
    std::strcpy(s.social.szVersion, relayVersion);
    return s;
}

// The table is built on the first call and shared from then on. Its functions capture nothing, so
// they stay usable for as long as the table lives.
const std::vector<BuildCase>& buildCases() {
    static const std::vector<BuildCase> cases = {
        {"register by mail",
         [](KXWCOMMHLCLOUD& c) {
             // The builder has no argument for the account type and derives it from the user name:
             // a mail address gives "0", the mobile number in the next row gives "1".
             return c.Register("user@example.com", "abc12345", "123456", nullptr);
         },
         "register", "cloudUserName cloudPassword veriCode accountType",
         R"({"method":"register","params":{"cloudUserName":"user@example.com",
             "cloudPassword":"abc12345","veriCode":"123456","accountType":"0"}})",
         Form::Cmd},
        {"register by mobile",
         [](KXWCOMMHLCLOUD& c) { return c.Register("13812345678", "abc12345", "123456", nullptr); },
         "register", "cloudUserName cloudPassword veriCode accountType",
         R"({"method":"register","params":{"cloudUserName":"13812345678",
             "cloudPassword":"abc12345","veriCode":"123456","accountType":"1"}})",
         Form::Cmd},
        {"login without token",
         [](KXWCOMMHLCLOUD& c) {
             // A null token leaves its key in the descriptor and drops it from the body, so the
             // descriptor alone does not tell what is sent.
             return c.Login(nullptr, "user@example.com", "abc12345", "win", "uuid-1", nullptr, 0);
         },
         "login", "token cloudUserName cloudPassword appType terminalUUID",
         R"({"method":"login","params":{"cloudUserName":"user@example.com",
             "cloudPassword":"abc12345","appType":"win","terminalUUID":"uuid-1"}})",
         Form::Cmd},
        {"secure login cuts the terminal name",
         [](KXWCOMMHLCLOUD& c) {
             // The name of 40 characters is cut to 32 instead of being refused. The empty bind
             // code counts as not given and is missing from the descriptor too.
             return c.SecureLogin("tok", "user@example.com", "abc12345", "win", "uuid-1",
                                  std::string(40, 'n').c_str(), "", nullptr);
         },
         "secureLogin", "token cloudUserName cloudPassword appType terminalUUID terminalName",
         R"({"method":"secureLogin","params":{"token":"tok","cloudUserName":"user@example.com",
             "cloudPassword":"abc12345","appType":"win","terminalUUID":"uuid-1",
             "terminalName":"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"}})",
         Form::Cmd},
        {"secure login cuts no character in two",
         [](KXWCOMMHLCLOUD& c) {
             // The name is 31 letters and two characters of 2 bytes each, 35 bytes in all. A plain
             // cut at 32 bytes would keep the first byte of a character and give invalid UTF-8, so
             // the cut goes back to 31.
             const std::string name = std::string(31, 'n') + "\xC3\xA9\xC3\xA9";
             return c.SecureLogin(nullptr, "user@example.com", "abc12345", "win", "uuid-1",
                                  name.c_str(), nullptr, nullptr);
         },
         "secureLogin", "token cloudUserName cloudPassword appType terminalUUID terminalName",
         R"({"method":"secureLogin","params":{"cloudUserName":"user@example.com",
             "cloudPassword":"abc12345","appType":"win","terminalUUID":"uuid-1",
             "terminalName":"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"}})",
         Form::Cmd},
        {"secure login with bind code",
         [](KXWCOMMHLCLOUD& c) {
             // The reverse of the rows above: without a name, terminalName disappears from
             // descriptor and body, and the given code brings in terminalBindCode.
             return c.SecureLogin(nullptr, "user@example.com", "abc12345", "win", "uuid-1", nullptr,
                                  "654321", nullptr);
         },
         "secureLogin", "token cloudUserName cloudPassword appType terminalUUID terminalBindCode",
         R"({"method":"secureLogin","params":{"cloudUserName":"user@example.com",
             "cloudPassword":"abc12345","appType":"win","terminalUUID":"uuid-1",
             "terminalBindCode":"654321"}})",
         Form::Cmd},
        {"badge at most 9999",
         [](KXWCOMMHLCLOUD& c) {
             // A count of 25000 is lowered to 9999 and still sent. The null device token stays in
             // the descriptor and is missing from the body.
             return c.SetBadge("uuid-1", "pc", "win", 25000, nullptr, nullptr);
         },
         "setBadge", "terminalUUID mobileType appType deviceToken badge",
         R"({"method":"setBadge","params":{"terminalUUID":"uuid-1","mobileType":"pc",
             "appType":"win","badge":9999}})",
         Form::Cmd},
        {"app info without push token has no channel",
         [](KXWCOMMHLCLOUD& c) {
             // The empty push token removes the whole channel group, even though the channel name
             // "fcm" is given. The two null lists with count 0 remove supportDevType and
             // supportMsg in the same way.
             return c.PostAppInfo("app.pkg", 12, 1, "uuid-1", "win", nullptr, 0, nullptr, 0, "fcm",
                                  "", nullptr);
         },
         "postAppInfo", "packageName versionCode needBadge terminalUUID appType",
         R"({"method":"postAppInfo","params":{"packageName":"app.pkg","versionCode":12,
             "needBadge":true,"terminalUUID":"uuid-1","appType":"win"}})",
         Form::Plain},
        {"app info with lists and channel",
         [](KXWCOMMHLCLOUD& c) {
             // These arrays end with the function, and the body is read after it has returned, so
             // the builder must have taken the values over during the call.
             const char* const types[] = {"ipc", "nvr"};
             const char* const msgs[] = {"alarm"};
             // With a push token the channel appears as a list of one object, and the descriptor
             // shows it as a group with its two keys in parentheses. Here the badge argument 0
             // becomes the JSON value false.
             return c.PostAppInfo("app.pkg", 12, 0, "uuid-1", "win", types, 2, msgs, 1, "fcm",
                                  "ptok", nullptr);
         },
         "postAppInfo",
         "packageName versionCode needBadge terminalUUID appType supportDevType supportMsg "
         "channel ( name pushToken )",
         R"({"method":"postAppInfo","params":{"packageName":"app.pkg","versionCode":12,
             "needBadge":false,"terminalUUID":"uuid-1","appType":"win",
             "supportDevType":["ipc","nvr"],"supportMsg":["alarm"],
             "channel":[{"name":"fcm","pushToken":"ptok"}]}})",
         Form::Plain},
        {"push info without version code",
         [](KXWCOMMHLCLOUD& c) {
             // A version code of -1 means none: the key stays in the descriptor and is left out of
             // the body. The last number, 0, is sent as "needBadge":false.
             return c.PostPushInfo("pc", -1, "app.pkg", "win", "fcm", "dtok", "uuid-1", 0, nullptr);
         },
         "postPushInfo",
         "mobileType versionCode appPackageName pushType deviceToken terminalUUID appType "
         "needBadge",
         R"({"method":"postPushInfo","params":{"mobileType":"pc","appPackageName":"app.pkg",
             "pushType":"fcm","deviceToken":"dtok","terminalUUID":"uuid-1","appType":"win",
             "needBadge":false}})",
         Form::Cmd},
        {"bind without password",
         [](KXWCOMMHLCLOUD& c) { return c.Bind("BAR123", "admin", nullptr, 0, nullptr); }, "bind",
         "barcode localUserName localPasswordNoCheck",
         R"({"method":"bind","params":{"barcode":"BAR123","localUserName":"admin",
             "localPassword":"nopwd"}})",
         Form::Cmd},
        {"bind by QR code with password",
         [](KXWCOMMHLCLOUD& c) { return c.BindByQRCode("QR9", "admin", "pw1", 1, nullptr); },
         "bindByQRCode", "qrCode localUserName localPassword",
         R"({"method":"bindByQRCode","params":{"qrCode":"QR9","localUserName":"admin",
             "localPassword":"pw1"}})",
         Form::Cmd},
        {"new entrustment authorities",
         [](KXWCOMMHLCLOUD& c) {
             // Zeroed first, so the fields not set here cannot carry stray values into the
             // request.
             CloudNewEntrustment e{};
             std::strcpy(e.szDeviceId, kDeviceId);
             // The bits are sent as a list of words, here "preview" and "playback". The reader of
             // the entrusted devices turns such words back into bits.
             e.iAuthorities = KXWCLOUD_AUTHORITY_PREVIEW | KXWCLOUD_AUTHORITY_PLAYBACK;
             // One day in milliseconds: 24 * 3600 * 1000 = 86400000.
             e.llDurationInMs = 86400000;
             std::strcpy(e.szTrusteeAccount, "friend@example.com");
             // Goes out as the text "true" in quotes, whereas needBadge and allTime in other rows
             // are JSON booleans.
             e.iForceCoverage = 1;
             // The entrustment is a group sent as a list, here of one entry, while the
             // verification code stands beside it at the top level.
             return c.NewEntrustment(&e, 1, "123456", nullptr);
         },
         "newEntrustment",
         "entrustment ( deviceId authorities durationInMs trusteeAccount forceCoverage ) veriCode",
         R"({"method":"newEntrustment","params":{"entrustment":[{"deviceId":
             "0123456789abcdef0123456789abcdef01234567","authorities":["preview","playback"],
             "durationInMs":86400000,"trusteeAccount":"friend@example.com",
             "forceCoverage":"true"}],"veriCode":"123456"}})",
         Form::Cmd},
        {"offline interval days and times",
         [](KXWCOMMHLCLOUD& c) {
             CloudOfflineInterval in{};
             // Hours and minutes are joined to a text with two digits each, so 8 and 5 become
             // "08:05" and 17 and 30 become "17:30".
             in.iStartHour = 8;
             in.iStartMinute = 5;
             in.iEndHour = 17;
             in.iEndMinute = 30;
             // Bit 0 stands for day 7 and bit 1 for day 1, so 0x3 becomes [7,1], in the order of
             // the bits. The reader test further down takes the same list back to 0x3.
             in.iDays = 0x3;
             // The 0 after the device id is allTime and becomes false; the 1 after the interval is
             // the number of intervals.
             return c.ChangeOfflineMsgConfig(kDeviceId, 0, &in, 1, nullptr);
         },
         "changeOfflineMsgConfig", "deviceId allTime intervals ( startTime endTime repeatedDay )",
         R"({"method":"changeOfflineMsgConfig","params":{"deviceId":
             "0123456789abcdef0123456789abcdef01234567","allTime":false,
             "intervals":[{"startTime":"08:05","endTime":"17:30","repeatedDay":[7,1]}]}})",
         Form::Cmd},
        {"device page without types",
         [](KXWCOMMHLCLOUD& c) { return c.GetDeviceListByPage("v2", nullptr, 0, 0, 20, nullptr); },
         "getDeviceListByPage", "protocol index limit",
         R"({"method":"getDeviceListByPage","params":{"protocol":"v2","index":0,"limit":20}})",
         Form::Cmd},
        {"push token",
         [](KXWCOMMHLCLOUD& c) {
             // The version code is passed and sent as the text "123" here, while PostAppInfo sends
             // its code as a number. The descriptor of this comm begins and ends with a space, and
             // the row repeats it that way.
             return c.ApplyForPushToken("term-1", "app-1", "1.2.3", "123", "linux", "12", "2",
                                        "sig", nullptr);
         },
         "getPushToken",
         " termId appId appVer appVersionCode osType osVer protocolVersion signature ",
         R"({"method":"getPushToken","params":{"termId":"term-1","appId":"app-1",
             "appVer":"1.2.3","appVersionCode":"123","osType":"linux","osVer":"12",
             "protocolVersion":"2","signature":"sig"}})",
         Form::Cmd},
        {"app version check",
         [](KXWCOMMHLCLOUD& c) {
             // The null user name is named by the descriptor and absent from the body. The version
             // code 120 goes out as a number.
             return c.GetNewestAppVersionWithPlatform("app.pkg", 120, "linux", "12", nullptr,
                                                      nullptr);
         },
         "getNewestAppVersionWithPlatform",
         "appPackageName currentVersionCode platform platformVersion cloudUserName",
         R"({"method":"getNewestAppVersionWithPlatform","params":{"appPackageName":"app.pkg",
             "currentVersionCode":120,"platform":"linux","platformVersion":"12"}})",
         Form::Plain},
        {"raw metrics",
         [](KXWCOMMHLCLOUD& c) { return c.GetMetricValue(1000, 2000, kDeviceId, -1, nullptr); },
         "getMetricValue", "startTime endTime deviceId metricList event",
         R"({"method":"getMetricValue","params":{"startTime":1000,"endTime":2000,"deviceId":
             "0123456789abcdef0123456789abcdef01234567","metricList":["batteryEnergyPercentage",
             "inputPowerInWatt","outputPowerInWatt"],"event":"solarPowerSystem"}})",
         Form::Cmd},
        {"aggregated metrics",
         [](KXWCOMMHLCLOUD& c) { return c.GetMetricValue(1000, 2000, kDeviceId, 3, nullptr); },
         "getAggregatedMetricValue", "startTime endTime deviceId metricList event aggregationMode",
         R"({"method":"getAggregatedMetricValue","params":{"startTime":1000,"endTime":2000,
             "deviceId":"0123456789abcdef0123456789abcdef01234567","metricList":[
             "batteryEnergyPercentage","inputPowerInWatt","outputPowerInWatt"],
             "event":"solarPowerSystem","aggregationMode":"MEAN"}})",
         Form::Cmd},
        {"social share relay 1.3",
         [](KXWCOMMHLCLOUD& c) {
             // Version 1.3 puts share id and sequence number into extra_data.share_info with
             // snake-case keys and leaves shareInfo as an empty list.
             const CloudShareInfo s = socialShare("1.3");
             return c.ShareDeviceSocial(&s, nullptr);
         },
         "shareDeviceSocial", "deviceId shareExpiresIn subDevice category shareData",
         R"({"method":"shareDeviceSocial","params":{"deviceId":"dev-1","shareExpiresIn":3600,
             "subDevice":"","category":"cam","shareData":{"version":"2","name":"door",
             "uploaderKey":"up","datetime":"20240101","type":"social","platform":"wx|qq",
             "requestRelay":{"version":"1.3","stream_type":1,"protocol":2,"relay_req_url":"/r",
             "local_req_url":"/l","relay_server":"relay.test","relay_port":80,
             "relays_port":443,"shareInfo":[],"extra_data":{"share_info":[{"share_id":"share-9",
             "seq_num":7}]}}}}})",
         Form::Plain},
        {"social share relay 1.2",
         [](KXWCOMMHLCLOUD& c) {
             // The older form: no server, no ports, and both share lists empty. The rest of the
             // relay equals that of version 1.3.
             const CloudShareInfo s = socialShare("1.2");
             return c.ShareDeviceSocial(&s, nullptr);
         },
         "shareDeviceSocial", "deviceId shareExpiresIn subDevice category shareData",
         R"({"method":"shareDeviceSocial","params":{"deviceId":"dev-1","shareExpiresIn":3600,
             "subDevice":"","category":"cam","shareData":{"version":"2","name":"door",
             "uploaderKey":"up","datetime":"20240101","type":"social","platform":"wx|qq",
             "requestRelay":{"version":"1.2","stream_type":1,"protocol":2,"relay_req_url":"/r",
             "local_req_url":"/l","shareInfo":[],"extra_data":{"share_info":[]}}}}})",
         Form::Plain},
        {"social share relay without version",
         [](KXWCOMMHLCLOUD& c) {
             // Without a version the relay has camel-case keys, repeats the uploader key, adds the
             // token type, and puts the share into shareInfo. Here extra_data.share_info is the
             // list that stays empty, and no "version" is sent inside the relay.
             const CloudShareInfo s = socialShare("");
             return c.ShareDeviceSocial(&s, nullptr);
         },
         "shareDeviceSocial", "deviceId shareExpiresIn subDevice category shareData",
         R"({"method":"shareDeviceSocial","params":{"deviceId":"dev-1","shareExpiresIn":3600,
             "subDevice":"","category":"cam","shareData":{"version":"2","name":"door",
             "uploaderKey":"up","datetime":"20240101","type":"social","platform":"wx|qq",
             "requestRelay":{"uploaderKey":"up","tokenType":"tt","streamType":1,"protocol":2,
             "relayServer":"relay.test","relayPort":80,"relaysPort":443,"relayRequestUrl":"/r",
             "localRequestUrl":"/l","shareInfo":[{"shareId":"share-9","shareSeqNum":7}],
             "extra_data":{"share_info":[]}}}}})",
         Form::Plain},
        {"service type under its declared key",
         [](KXWCOMMHLCLOUD& c) {
             const char* const ids[] = {"dev-1"};
             // The first 1 is the number of ids and the second the service type, which is sent as
             // the word "aiCloudAssistance". The key keeps the spelling iServiceType, because the
             // schema declares it so.
             return c.BatchGetDeviceCloudServiceInfo(ids, 1, 1, nullptr);
         },
         "batchGetDeviceCloudServiceInfo", "deviceIdList iServiceType",
         R"({"method":"batchGetDeviceCloudServiceInfo","params":{"deviceIdList":["dev-1"],
             "iServiceType":"aiCloudAssistance"}})",
         Form::Cmd},
        {"FAQ without token",
         [](KXWCOMMHLCLOUD& c) { return c.GetFaqListByPage("app", nullptr, 0, 10, nullptr); },
         "getFaqListByPage", "appName index limit",
         R"({"method":"getFaqListByPage","params":{"appName":"app","index":0,"limit":10}})",
         Form::Url},
        {"feedback with optional keys",
         [](KXWCOMMHLCLOUD& c) {
             // Empty and null optional texts are treated alike. The descriptor is put together
             // from the values that are given, so the skipped ones are missing from it as well as
             // from the body.
             return c.UploadFeedback("app", "it fails", "m1", "h1", "f1", "", "13812345678", "",
                                     nullptr, "1.0", nullptr);
         },
         "uploadFeedback", "appName msg deviceModel deviceHwVer fwVer phoneNumber appVer",
         R"({"method":"uploadFeedback","params":{"appName":"app","msg":"it fails",
             "deviceModel":"m1","deviceHwVer":"h1","fwVer":"f1","phoneNumber":"13812345678",
             "appVer":"1.0"}})",
         Form::Plain},
        {"terminal bind status",
         [](KXWCOMMHLCLOUD& c) { return c.GetTerminalBindFeatureStatus(nullptr); },
         "getTerminalBindFeatureStatus", "",
         R"({"method":"getTerminalBindFeatureStatus","params":{}})", Form::Cmd},
        {"bound terminal", [](KXWCOMMHLCLOUD& c) { return c.GetBindTerminalInfo(nullptr); },
         "getBindTerminalInfo", "", R"({"method":"getBindTerminalInfo","params":{}})", Form::Cmd},
        {"login logs", [](KXWCOMMHLCLOUD& c) { return c.GetTerminalLoginLogs(nullptr); },
         "getTerminalLoginLogs", "", R"({"method":"getTerminalLoginLogs","params":{}})",
         Form::Plain},
        {"history trustees", [](KXWCOMMHLCLOUD& c) { return c.GetHistoryTrustee(nullptr); },
         "getHistoryTrustee", "", R"({"method":"getHistoryTrustee","params":{}})", Form::Cmd},
        {"special config code", [](KXWCOMMHLCLOUD& c) { return c.GetSpecDevConfVC(nullptr); },
         "getSpecDevConfVC", "", R"({"method":"getSpecDevConfVC","params":{}})", Form::Cmd},
    };
    return cases;
}

// Every builder queues its comm with the descriptor, body, form and timeout of its table row.
TEST(CloudBuildersTest, GoldenRequests) {
    for (const BuildCase& row : buildCases()) {
        SCOPED_TRACE(row.name);
        // A new client per row, so its queue holds nothing of the rows before.
        OfflineClient c;
        const int id = row.build(*c.client);
        // A negative result is a refusal and no id, and there would be no method to look up.
        ASSERT_GE(id, 0);
        CommMethod* m = c.method(id);
        ASSERT_NE(m, nullptr);
        // The builders take no timeout argument in these rows; 5000 is what they all set
        // themselves.
        EXPECT_EQ(m->iTimeout, 5000);
        EXPECT_EQ(m->iKind, row.form == Form::Cmd ? 5 : 0);
        EXPECT_EQ(m->iPush, row.form == Form::Push ? 1 : 0);
        // Set in the FAQ row, where the client has no token and the request is still meant to go
        // out.
        EXPECT_EQ(m->iAnonymous, row.form == Form::Url ? 1 : 0);
        // The method stores the comm as an index into the schema, so the name is looked up again
        // for the comparison.
        EXPECT_STREQ(c.schema.config.GetComm(m->aiCommIdx[0])->szName, row.comm);
        // Checked apart from the body, because keys without a value show up in the descriptor and
        // not in the JSON.
        EXPECT_TRUE(c.hasDescriptor(id, row.comm, row.descriptor));
        const std::string body = c.body(id);
        EXPECT_TRUE(sameJson(body, row.json)) << body;
    }
}

// Refused values and missing sign-in state queue nothing and give the check's code.
TEST(CloudBuildersTest, RefusalsQueueNothing) {
    struct Row {
        const char* name;
        std::function<int(KXWCOMMHLCLOUD&)> build;
        int result;
    };
    // The codes tell the reasons apart: -1 for a missing argument or list, -2 for a value with
    // wrong characters, -6 for a user name of neither kind, and -7 for a push login on a client
    // that has not signed in.
    const Row rows[] = {
        {"name neither mail nor mobile",
         [](KXWCOMMHLCLOUD& c) { return c.Register("not_a_name", "abc12345", "123456", nullptr); },
         -6},
        {"push login before sign-in",
         [](KXWCOMMHLCLOUD& c) { return c.PushLogin("win", "uuid-1", nullptr); }, -7},
        {"announced password missing",
         [](KXWCOMMHLCLOUD& c) { return c.Bind("BAR123", "admin", nullptr, 1, nullptr); }, -1},
        {"null device list",
         [](KXWCOMMHLCLOUD& c) { return c.CheckStorageSupport(nullptr, 2, nullptr); }, -1},
        {"empty service list",
         [](KXWCOMMHLCLOUD& c) {
             // The pointer is valid here, so the refusal comes from the zeros passed after it.
             const char* const ids[] = {"dev-1"};
             return c.BatchGetDeviceCloudServiceInfo(ids, 0, 0, nullptr);
         },
         -1},
        {"null service ids",
         [](KXWCOMMHLCLOUD& c) { return c.GetServiceAccessInfo(nullptr, 1, nullptr); }, -1},
        {"verification code of letters",
         [](KXWCOMMHLCLOUD& c) {
             // Six letters have the right length for a code, which leaves the characters as the
             // reason for the refusal.
             return c.CheckRegVeriCode("user@example.com", "abcdef", nullptr);
         },
         -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OfflineClient c;
        EXPECT_EQ(row.build(*c.client), row.result);
        // The code alone would not show a request that was queued before the refusal, so the queue
        // is checked as well.
        EXPECT_EQ(c.queued(), 0);
    }
}

// A sign-in stores the session user name at once; a push sign-in then goes over the channel
// with the stored token and user name.
TEST(CloudBuildersTest, PushLoginUsesStoredSession) {
    OfflineClient c;
    const int login =
        c.client->Login(nullptr, "user@example.com", "abc12345", "win", "uuid-1", nullptr, 0);
    ASSERT_GE(login, 0);
    // Filing the reply is what moves the token from the result into the client; no reader is
    // called in between.
    ASSERT_EQ(c.reply(login, R"({"error_code":0,"result":{"token":"tok-123"}})"), 0);
    EXPECT_EQ(c.token(), "tok-123");
    // Takes neither user name nor password. Both name and token come from what the sign-in left in
    // the client, which is why the sign-in has to come first.
    const int push = c.client->PushLogin("win", "uuid-1", nullptr);
    ASSERT_GE(push, 0);
    CommMethod* m = c.method(push);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->iPush, 1);
    // It is the comm "login" again, with "type" where the ordinary sign-in has "appType". The
    // descriptor still names the password, which the frame must not contain.
    EXPECT_TRUE(
        c.hasDescriptor(push, "login", "token cloudUserName cloudPassword type terminalUUID"));
    std::vector<char> frame(KXWCOMM_WIRE_BUFFER_SIZE);
    int length = 0;
    ASSERT_EQ(c.comm()->BuildRequestText(frame.data(), m, &length), 0);
    // The frame starts with 2 bytes of length, and the length returned by the builder counts them.
    // The JSON therefore starts at offset 2 and is length - 2 bytes long.
    const std::string text(frame.data() + 2, static_cast<size_t>(length - 2));
    // The test owns the tree until cJSON_Delete below. The texts compared in between lie inside
    // it.
    cJSON* root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr);
    const cJSON* params = cJSON_GetObjectItemCaseSensitive(root, "params");
    // These lookups read valuestring directly, so they rely on the keys being present in the
    // frame.
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(params, "token")->valuestring, "tok-123");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(params, "cloudUserName")->valuestring,
                 "user@example.com");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(params, "type")->valuestring, "win");
    // The password is left out of the frame even though the descriptor lists its key: the push
    // channel is signed in with the token.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(params, "cloudPassword"), nullptr);
    // The id is part of the frame as a number, so that an answer on the channel can be matched
    // with its request.
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(root, "id")));
    cJSON_Delete(root);
    // A refused sign-in empties the token; ClearToken does at once.
    const int again =
        c.client->Login("tok-123", "user@example.com", "abc12345", "win", "uuid-1", nullptr, 0);
    // The 0 says that the reply was filed. The server's refusal is inside the reply, and filing it
    // is what empties the token.
    ASSERT_EQ(c.reply(again, R"({"error_code":-20601})"), 0);
    EXPECT_EQ(c.token(), "");
    // Puts a token back first, since the refused sign-in has left it empty and ClearToken would
    // have nothing to show.
    c.client->SetToken("tok-9");
    EXPECT_EQ(c.client->ClearToken(), 0);
    EXPECT_EQ(c.token(), "");
}

// The passthrough path of a device request keeps its one slash in the cloud URL form.
TEST(CloudBuildersTest, DevicePathGetsNoSecondSlash) {
    OfflineClient c;
    c.client->SetToken("tok-1");
    // The id is made by hand because the value has to be stored under it before the call that uses
    // it.
    const int id = KXWCOMMUNICATION::GenCommID();
    // The value is filed under id, key and comm. The call below names the same key in its
    // descriptor and finds the value there.
    ASSERT_EQ(c.comm()->SetStringValue(id, kDeviceId, "deviceId", "passthrough4Trustee"), 0);
    // Given an id, the call queues the method under it and returns the same id instead of a new
    // one.
    ASSERT_EQ(c.comm()->CallMethodWithURL(0, "/vurn/devConfig/v1", "deviceId", 5000, nullptr,
                                          "passthrough4Trustee", id, nullptr, 0, 0),
              id);
    // The path already begins with a slash, and the URL must not get another one in front; the
    // token follows as the query.
    EXPECT_STREQ(c.head(id).szURL, "/vurn/devConfig/v1?token=tok-1");
    // Without a path of its own the request goes to the root, where the slash does have to be
    // supplied: "/?token=tok-1".
    const int plain = c.client->GetDeviceList(nullptr, nullptr, nullptr);
    EXPECT_STREQ(c.head(plain).szURL, "/?token=tok-1");
}

// ---- readers ----

// The app-version reader: level -1 is 1000, the size text a number, a 512-character URL whole,
// a 513-character one refused.
TEST(CloudReadersTest, AppVersion) {
    OfflineClient c;
    const std::string url512 = "https://x.test/" + repeat('a', 512 - 15);
    const int id = c.replied("getNewestAppVersionWithPlatform",
                             R"({"error_code":0,"result":{"versionCode":130,"versionName":"1.3",
                                "versionLog":"fixes","appUrl":")" +
                                 url512 + R"(","size":"12345","upgradeLevel":-1,"md5":")" +
                                 repeat('f', 32) + R"("}})");
    ASSERT_GE(id, 0);
    CloudAppVersion v{};
    EXPECT_EQ(c.client->OnGetNewestAppVersionWithPlatform(&v, id), 0);
    EXPECT_EQ(v.iVersionCode, 130);
    EXPECT_STREQ(v.szVersionName, "1.3");
    // The reply has the size as the text "12345", and the field is a number.
    EXPECT_EQ(v.iSize, 12345);
    EXPECT_EQ(v.iUpgradeLevel, 1000);
    EXPECT_EQ(std::string(v.szAppUrl), url512);
    EXPECT_EQ(std::string(v.szMd5), repeat('f', 32));
    // A null record is refused with -1, also for an id whose reply is there.
    EXPECT_EQ(c.client->OnGetNewestAppVersionWithPlatform(nullptr, id), -1);

    // The extra b makes the URL 513 characters long, one more than the key allows.
    const int longer = c.replied("getNewestAppVersion", R"({"error_code":0,"result":{"appUrl":")" +
                                                            url512 + R"(b","upgradeLevel":5}})");
    CloudAppVersion w{};
    // Marks the field, so that the checks can tell a field left alone from one that was emptied or
    // cut.
    std::strcpy(w.szAppUrl, "kept");
    // The read as a whole still succeeds; the URL that is too long is passed over and the other
    // keys are read.
    EXPECT_EQ(c.client->OnGetNewestAppVersion(&w, longer), 0);
    EXPECT_STREQ(w.szAppUrl, "kept");
    // The level 5 from the reply does not come through; the field ends at 0.
    EXPECT_EQ(w.iUpgradeLevel, 0);
}

// The push token reader keeps 256 characters whole and gives empty texts and -1 when missing.
TEST(CloudReadersTest, PushToken) {
    OfflineClient c;
    const std::string token = repeat('t', 256);
    const int id = c.replied("getPushToken", R"({"error_code":0,"result":{"pushToken":")" + token +
                                                 R"(","pushServerUrl":"ssl://p.test:1"}})");
    // Old contents make it visible that the reader replaces both texts, also when it fails.
    std::string outToken = "old";
    std::string outUrl = "old";
    EXPECT_EQ(c.client->OnApplyForPushToken(id, &outToken, &outUrl), 0);
    EXPECT_EQ(outToken, token);
    EXPECT_EQ(outUrl, "ssl://p.test:1");
    const int missing = c.replied("getPushToken", R"({"error_code":0,"result":{}})");
    // The -1 comes together with two emptied texts, so a token from an earlier read cannot be
    // taken for a new one.
    EXPECT_EQ(c.client->OnApplyForPushToken(missing, &outToken, &outUrl), -1);
    EXPECT_EQ(outToken, "");
    EXPECT_EQ(outUrl, "");
    // A token of 257 characters counts as missing. Cutting it to 256 would give a token that looks
    // complete and is not.
    const int tooLong =
        c.replied("getPushToken", R"({"error_code":0,"result":{"pushToken":")" + token + R"(x"}})");
    EXPECT_EQ(c.client->OnApplyForPushToken(tooLong, &outToken, &outUrl), -1);
    EXPECT_EQ(outToken, "");
}

// Service addresses: missing endpoints take their default host and port; given ones are split.
TEST(CloudReadersTest, ServiceAddresses) {
    OfflineClient c;
    const int id = c.replied("requestUrl", R"({"error_code":0,"result":{"stun":"stun.test:3478",
        "relay":"https://relay.test","msgPush":"ssl://push.example.test:6000",
        "deviceManager":"https://10.0.0.7:8443/dm","models":["a","b","c"]}})");
    CloudServiceUrls urls{};
    ASSERT_EQ(c.client->OnGetAllUrlWithModels(id, &urls), 0);
    // The STUN and relay addresses are kept as the text that came, with port or scheme. The push
    // and manager addresses below are split.
    EXPECT_STREQ(urls.szStun, "stun.test:3478");
    EXPECT_STREQ(urls.szRelay, "https://relay.test");
    EXPECT_STREQ(urls.msgPush.szHost, "push.example.test");
    EXPECT_EQ(urls.msgPush.iPort, 6000);
    EXPECT_STREQ(urls.deviceManager.szHost, "10.0.0.7");
    EXPECT_EQ(urls.deviceManager.iPort, 8443);
    // The reply has no "wifi", so the port is the default 8085 and the host comes from the
    // built-in setting. The two message endpoints below are missing as well and get port 443.
    EXPECT_EQ(urls.wifi.iPort, 8085);
    EXPECT_STREQ(urls.wifi.szHost, KXWGetBuiltinSecret(KXW_SETTING_CLOUD_WIFI_URL));
    EXPECT_EQ(urls.msg.iPort, 443);
    EXPECT_EQ(urls.msgAlarm.iPort, 443);
    EXPECT_EQ(urls.iModelCount, 3);
    EXPECT_STREQ(urls.aszModel[2], "c");

    // An empty result is a successful read: every endpoint checked here falls back to its default.
    const int none = c.replied("requestUrl", R"({"error_code":0,"result":{}})");
    CloudServiceUrls defaults{};
    ASSERT_EQ(c.client->OnGetAllUrl(none, &defaults), 0);
    // The default push port, where the reply above had given 6000.
    EXPECT_EQ(defaults.msgPush.iPort, 50553);
    EXPECT_STREQ(defaults.msgPush.szHost, KXWGetBuiltinSecret(KXW_SETTING_CLOUD_MSG_PUSH_URL));
    // A default host keeps its scheme in the text, while the host taken from a reply above came
    // without one. Code that uses the field has to cope with both.
    EXPECT_EQ(std::string(defaults.msgPush.szHost).rfind("https://", 0), 0u);
    EXPECT_EQ(defaults.deviceManager.iPort, 443);
    EXPECT_EQ(c.client->OnGetAllUrl(none, nullptr), -1);
}

// The model count is that of the names stored: a longer list keeps the first 20 and logs the
// rest, so no count ever points past the array.
TEST(CloudReadersTest, ModelCountNeverPassesTheArray) {
    struct Case {
        int models;
        int kept;
        bool logged;
    };
    // The count of 20 is the full array and must not be logged; 30 is past it, so 20 are kept and
    // the message is expected.
    const Case cases[] = {{0, 0, false}, {3, 3, false}, {20, 20, false}, {30, 20, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.models);
        // Set up before the client and the read, so that the message about dropped entries falls
        // into the capture.
        testenv::LogCapture log;
        KXWLogSetLevel(3);
        KXWLogSetModule(1, 1);
        OfflineClient c;
        std::string list;
        for (int i = 0; i < k.models; ++i) {
            // Gives "m0","m1" and so on, with a comma before every name but the first. The number
            // in the name lets the loop below check the order too.
            list += (i > 0 ? ",\"m" : "\"m") + std::to_string(i) + "\"";
        }
        const int id =
            c.replied("requestUrl", R"({"error_code":0,"result":{"models":[)" + list + "]}}");
        CloudServiceUrls urls{};
        // A count that the reader cannot produce: it shows that the count is written even when the
        // list is empty.
        urls.iModelCount = -7;
        ASSERT_EQ(c.client->OnGetAllUrlWithModels(id, &urls), 0);
        EXPECT_EQ(urls.iModelCount, k.kept);
        // Fatal, because the loop below uses the count as its limit for reading the array.
        ASSERT_LE(urls.iModelCount, KXWCLOUD_MAX_MODELS);
        for (int i = 0; i < urls.iModelCount; ++i) {
            EXPECT_EQ(std::string(urls.aszModel[i]), "m" + std::to_string(i));
        }
        // The message names 30 entries, so it can match the last case alone; for the others the
        // comparison asks that it be absent.
        EXPECT_EQ(log.contains("requestUrl gives 30 entries, 20 kept"), k.logged);
    }
}

// Offline intervals come back as the day bits they were sent as; 64-bit values stay exact.
TEST(CloudReadersTest, OfflineDaysAndExactIndex) {
    OfflineClient c;
    const int id = c.replied("getOfflineMsgConfig", R"({"error_code":0,"result":{"enabled":true,
        "allTime":false,"intervals":[{"startTime":"08:05","endTime":"17:30",
        "repeatedDay":[7,1]}]}})");
    // The -1 in the outputs is neither of the two values a flag can have, so a flag that was not
    // written would be noticed.
    int32_t enabled = -1;
    int32_t allTime = -1;
    CloudOfflineInterval intervals[2] = {};
    int32_t count = -1;
    ASSERT_EQ(c.client->OnGetOfflineMsgConfig(id, &enabled, &allTime, intervals, 2, &count), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(allTime, 0);
    ASSERT_EQ(count, 1);
    // The list [7,1] turns back into bits 0 and 1, the value that the builder row sent as that
    // list.
    EXPECT_EQ(intervals[0].iDays, 0x3);
    EXPECT_EQ(intervals[0].iStartHour, 8);
    EXPECT_EQ(intervals[0].iStartMinute, 5);
    EXPECT_EQ(intervals[0].iEndMinute, 30);

    // The index is 2^53 + 1, which a double cannot hold: read through one it would become
    // 9007199254740992. The created time, 2^53 + 3, would be rounded in the same way, so both must
    // be read as integers.
    const int list = c.replied("getEntrustDevList", R"({"error_code":0,"result":{
        "nextIndex":9007199254740993,"deviceList":[{"deviceId":
        "0123456789abcdef0123456789abcdef01234567","authorities":["config","playback"],
        "ownerAccount":"owner@example.com","createdTime":9007199254740995}]}})");
    CloudEntrustedDevice devices[1] = {};
    int64_t next = 0;
    ASSERT_EQ(c.client->OnGetEntrustDevList(list, devices, 1, &count, &next), 0);
    EXPECT_EQ(next, 9007199254740993LL);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(devices[0].llCreatedTime, 9007199254740995LL);
    // Each word sets its own bit, and the words "config" and "playback" are next to each other in
    // the reply without the bits being neighbours of necessity, hence the comparison with the
    // named constants.
    EXPECT_EQ(devices[0].iAuthorities, KXWCLOUD_AUTHORITY_CONFIG | KXWCLOUD_AUTHORITY_PLAYBACK);
    EXPECT_STREQ(devices[0].szOwnerAccount, "owner@example.com");
}

// Share list texts: split at bars with empty pieces passed over, at most 16; joined bounded.
TEST(CloudReadersTest, BarLists) {
    char entries[KXWCLOUD_BAR_ENTRIES][KXWCLOUD_BAR_ENTRY_SIZE] = {};
    int32_t count = -1;
    struct Row {
        std::string text;
        int result;
        int count;
    };
    // Builds "0|1|...|16", one piece more than the array has room for.
    std::string seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen += (i > 0 ? "|" : "") + std::to_string(i);
    }
    // A seventeenth piece is dropped and the call still returns 0, so the result does not tell of
    // the loss. A text of 256 characters without a bar is refused with -1 and the count 0. In
    // "|a||b|" the empty pieces do not count, which leaves 2.
    const Row rows[] = {
        {"a|b|c", 0, 3},           {"", 0, 0}, {"|a||b|", 0, 2}, {seventeen, 0, 16},
        {repeat('x', 256), -1, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KXWCOMMHLCLOUD::SplitBarList(entries, &count, row.text.c_str()), row.result)
            << row.text;
        EXPECT_EQ(count, row.count) << row.text;
    }
    // Fills the entries again after the rows, as the joins below need "a", "b" and "c" in the
    // first three.
    EXPECT_EQ(KXWCOMMHLCLOUD::SplitBarList(entries, &count, "a|b|c"), 0);
    EXPECT_STREQ(entries[2], "c");

    // Room for 7 characters and the closing NUL, chosen so that one join fits and a second one
    // does not.
    char out[8] = "";
    EXPECT_EQ(KXWCOMMHLCLOUD::JoinBarList(out, sizeof(out), entries, 3), 0);
    EXPECT_STREQ(out, "a|b|c");
    // Joining appends to the text already in the buffer. "a|b|c" takes 5 characters, "|a" fills
    // the 7 available, and "|b" no longer fits: the call returns -1 and leaves what did fit.
    EXPECT_EQ(KXWCOMMHLCLOUD::JoinBarList(out, sizeof(out), entries, 3), -1);
    EXPECT_STREQ(out, "a|b|c|a");
    // A null array is refused when the count says there is something to read.
    EXPECT_EQ(KXWCOMMHLCLOUD::JoinBarList(out, sizeof(out), nullptr, 1), -1);
    char empty[4] = "";
    // With a count of 0 the array is not needed, so null is accepted.
    EXPECT_EQ(KXWCOMMHLCLOUD::JoinBarList(empty, sizeof(empty), nullptr, 0), 0);
}

// List readers store at most the caller's capacity and say how many they stored.
TEST(CloudReadersTest, ListsBoundedByCapacity) {
    OfflineClient c;
    std::string list;
    for (int i = 0; i < 5; ++i) {
        // Each device gets an id of 40 equal digits and a name with its number, so the entries can
        // be told apart.
        list += std::string(i > 0 ? "," : "") + R"({"deviceId":")" + repeat('0' + i, 40) +
                R"(","deviceName":"cam)" + std::to_string(i) + R"(","status":"1"})";
    }
    const int id = c.replied("getDeviceListByPage", R"({"error_code":0,"result":{"totalNum":5,
        "currentIndex":0,"deviceList":[)" + list + "]}}");
    // Three records, of which the reader is told of 2. The third is a guard that shows a write
    // past the given capacity.
    CloudDeviceInfo devices[3] = {};
    std::strcpy(devices[2].szDeviceName, "untouched");
    int32_t count = -1;
    int32_t total = 0;
    int32_t index = -1;
    ASSERT_EQ(c.client->OnGetDeviceListByPage(id, devices, 2, &count, &total, &index), 0);
    // The number stored and the number the server has are separate outputs: 2 were kept here,
    // while the total of 5 comes from the reply.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(index, 0);
    EXPECT_STREQ(devices[1].szDeviceName, "cam1");
    // The status is the text "1" in the reply and a number in the record.
    EXPECT_EQ(devices[1].iStatus, 1);
    EXPECT_STREQ(devices[2].szDeviceName, "untouched");
}

// Energy metrics: numbers kept as doubles, 336 a list; a list longer than 40 960 bytes and a
// sample that is no number end the read with -1.
TEST(CloudReadersTest, MetricSamples) {
    OfflineClient c;
    std::string many = "[";
    // The 400 samples exceed the 336 kept per list, yet their text is about 2300 bytes, far below
    // the limit of 40960. Only the limit on the number of samples is at work here.
    for (int i = 0; i < 400; ++i) {
        many += (i > 0 ? "," : "") + std::to_string(i) + ".5";
    }
    many += "]";
    const int id = c.replied("getAggregatedMetricValue",
                             R"({"error_code":0,"result":{
        "metricValueList":{"batteryEnergyPercentage":)" +
                                 many + R"(,"inputPowerInWatt":[1,2],"outputPowerInWatt":[]}}})");
    // On the heap, since the record holds lists of 336 doubles.
    auto values = std::make_unique<CloudMetricValues>();
    ASSERT_EQ(c.client->OnGetMetricValue(id, values.get()), 0);
    // The surplus samples are dropped and the call still returns 0.
    EXPECT_EQ(values->aiCount[0], 336);
    // The last slot holds sample 335, so the first 336 are kept in their order.
    EXPECT_DOUBLE_EQ(values->adSample[0][335], 335.5);
    // The lists are stored in the order battery energy, input power, output power; index 1 is the
    // input power with its two samples.
    EXPECT_EQ(values->aiCount[1], 2);
    EXPECT_EQ(values->aiCount[2], 0);

    std::string huge = "[";
    // Each step adds 12 bytes, so the text passes 50000 and with it the limit of 40960.
    while (huge.size() < 50000) {
        huge += "12345678.25,";
    }
    // The last number follows the trailing comma, which keeps the list valid JSON; it is refused
    // for its length and not for its form.
    huge += "1]";
    const int big = c.replied("getMetricValue", R"({"error_code":0,"result":{"metricValueList":{
        "batteryEnergyPercentage":)" + huge + "}}}");
    EXPECT_EQ(c.client->OnGetMetricValue(big, values.get()), -1);
    const int bad = c.replied("getMetricValue", R"({"error_code":0,"result":{"metricValueList":{
        "batteryEnergyPercentage":[1,"x",3]}}})");
    EXPECT_EQ(c.client->OnGetMetricValue(bad, values.get()), -1);
    // The read stops at "x" and keeps what came before it, so after -1 the record holds one sample
    // and must not be taken as complete.
    EXPECT_EQ(values->aiCount[0], 1);
}

// Pushed messages of every type, filed as the push sweep files them.
TEST(CloudReadersTest, PushedMessages) {
    OfflineClient c;
    struct Row {
        // Both the type number expected in the record and the index of the type's word in the list
        // below.
        int type;
        // The keys that belong to this type alone. They are added after the keys common to all
        // messages, so the text has no leading comma.
        std::string params;
        std::function<void(const CloudPushMessage&)> check;
    };
    // Declared ahead of the rows because some of their checks hold a reference to it.
    const std::string dev = repeat('d', 40);
    const Row rows[] = {
        {0, R"("deviceId":")" + dev + R"(","attachments":{"msgType":3,"msgSubType":[4,5]})",
         [&](const CloudPushMessage& m) {
             EXPECT_EQ(std::string(m.szDeviceId), dev);
             EXPECT_EQ(m.iAttachmentMsgType, 3);
             // Here the sub-types come as a list, and the count is its length. The later types
             // have a single subType instead.
             EXPECT_EQ(m.iMsgSubTypeCount, 2);
             EXPECT_EQ(m.aiMsgSubType[1], 5);
         }},
        {1, "", [](const CloudPushMessage& m) { EXPECT_EQ(m.iPopup, 1); }},
        {2, R"("shareStatus":"rejected")",
         [](const CloudPushMessage& m) { EXPECT_EQ(m.iShareStatus, 2); }},
        {3,
         R"("attachments":{"subType":9,"actionType":"open","isNeedPopup":false,
            "iconUrl":"https://i.test/a.png","deviceId":")" +
             dev + R"(","channelId":2,
            "webPageUrl":"https://w.test"})",
         [&](const CloudPushMessage& m) {
             EXPECT_EQ(m.iSubType, 9);
             // A single sub-type other than 0 counts as one.
             EXPECT_EQ(m.iMsgSubTypeCount, 1);
             EXPECT_EQ(m.iPopup, 0);
             EXPECT_STREQ(m.szActionType, "open");
             EXPECT_EQ(m.iChannelId, 2);
             EXPECT_STREQ(m.szWebPageUrl, "https://w.test");
         }},
        {4,
         R"("attachments":{"subType":0,"actionType":"none","isNeedPopup":true,"iconUrl":"",
            "deviceId":")" +
             dev + R"(","channelId":0,"webPageUrl":""})",
         [](const CloudPushMessage& m) {
             // A sub-type of 0 means none, so the count is 0 even though the key is present.
             EXPECT_EQ(m.iMsgSubTypeCount, 0);
             EXPECT_EQ(m.iPopup, 1);
         }},
        {5,
         R"("attachments":{"snapshotUrl":"https://s.test/1.jpg","subType":1,"actionType":"ring",
            "isNeedPopup":true,"iconUrl":"","deviceId":")" +
             dev + R"(","channelId":1,
            "webPageUrl":""},"aiCloudExtend":{"humanDetected":true})",
         [](const CloudPushMessage& m) {
             EXPECT_STREQ(m.szSnapshotUrl, "https://s.test/1.jpg");
             EXPECT_STREQ(m.szActionType, "ring");
             // Tells whether the key was in the message at all, which the value by itself could
             // not: a missing key and false would look the same.
             EXPECT_EQ(m.iHasHumanDetected, 1);
             EXPECT_EQ(m.iHumanDetected, 1);
         }},
    };
    // The order must follow the type numbers, because the rows index into this list.
    const char* const types[] = {"newDeviceMsg", "DeviceOffline", "ShareStatusChangedEvent",
                                 "serviceMsg",   "basicMsg",      "ringMsg"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The comma before the row's own keys is written only when there are some. Type 1 has none
        // and would otherwise end in invalid JSON.
        const std::string json = std::string(R"({"method":"push","id":41,"params":{"msgId":"m-1",
            "msgType":")") + types[row.type] +
                                 R"(","time":"1700000000123","title":"T",
            "content":"C","badge":3)" +
                                 (row.params.empty() ? "" : "," + row.params) + "}}";
        // Files the text as a message that arrived by push, with no request before it, and gives
        // the id under which the reader finds it.
        const int id = c.pushed(json);
        ASSERT_GE(id, 0);
        CloudPushMessage m{};
        // The badge is an output beside the record and not one of its fields.
        int32_t badge = 0;
        EXPECT_EQ(c.client->OnGetPushMsg(id, &m, &badge), 0);
        EXPECT_EQ(m.iCommID, id);
        EXPECT_EQ(m.iMsgType, row.type);
        // The time comes as a text of 13 digits, more than 32 bits can hold.
        EXPECT_EQ(m.llDevTime, 1700000000123LL);
        EXPECT_STREQ(m.szMsgId, "m-1");
        EXPECT_STREQ(m.szContent, "C");
        EXPECT_EQ(badge, 3);
        // No such time is in the message, so the value can come only from this side, at the time
        // of reading or filing.
        EXPECT_GT(m.llLocalTime, 0);
        row.check(m);
    }
}

// At log level 4 the setters, getters and request texts show no password, token, key or code.
TEST(CloudReadersTest, SecretsStayOutOfTheLog) {
    testenv::LogCapture log;
    // The capture has to stand before the level is raised, and the level before the client exists,
    // so that its calls are logged from the first one.
    KXWLogSetLevel(4);
    KXWLogSetModule(1, 1);
    OfflineClient c;
    // The client's communication object has a log level of its own in addition to the global one;
    // both have to be at 4.
    c.comm()->SetLogLevel(4);
    std::vector<int> ids;
    // The secrets are words that occur nowhere else in the test, so a hit in the log can come only
    // from the value itself.
    ids.push_back(c.client->SecureLogin("tokSECRET1", "user@example.com", "Pass4Secret", "win",
                                        "uuid-1", "pc", "654321", nullptr));
    ids.push_back(c.client->Register("user@example.com", "Pass4Secret", "987654", nullptr));
    ids.push_back(c.client->TakeOverDevByEntrustCode("XQ7Z2K", nullptr));
    ids.push_back(
        c.client->ApplyForPushToken("t", "a", "1", "1", "linux", "12", "2", "SIGNSECRET", nullptr));
    for (int id : ids) {
        ASSERT_GE(id, 0);
        char redacted[4096];
        // The body contains the secrets in plain form. It is passed through the redaction first,
        // and the redacted copy is what goes to the log.
        const std::string body = c.body(id);
        KXWCommRedactForLog(body.c_str(), redacted, sizeof(redacted));
        KXWLogPrint(1, 4, "request %s\n", redacted);
    }
    const int keys = c.replied("requestPlatformInfo", R"({"error_code":0,"result":{
        "weChat":{"appKey":"APPKEYSECRET","appSecret":"APPSECRETVALUE"}}})");
    CloudPlatformKeys platform{};
    EXPECT_EQ(c.client->OnRequestPlatformInfo(keys, &platform), 0);
    // The caller does get the key in full; the hiding concerns the log alone.
    EXPECT_STREQ(platform.szWeChatAppKey, "APPKEYSECRET");
    const int push =
        c.replied("getPushToken", R"({"error_code":0,"result":{"pushToken":"PUSHTOKSECRET"}})");
    std::string token;
    std::string url;
    c.client->OnApplyForPushToken(push, &token, &url);
    EXPECT_EQ(token, "PUSHTOKSECRET");
    for (const char* secret : {"tokSECRET1", "Pass4Secret", "654321", "987654", "XQ7Z2K",
                               "SIGNSECRET", "APPKEYSECRET", "APPSECRETVALUE", "PUSHTOKSECRET"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
    // The counterpart to the loop above: the user name has to be in the log. Without this an empty
    // capture would pass all the checks for absence.
    EXPECT_TRUE(log.contains("user@example.com"));
}

// Every record family keeps a reply text at its key's maximum whole and refuses one character
// more, leaving the field as it was (under ASan: no write past any field).
TEST(CloudReadersTest, TextsAtTheirMaximum) {
    // One text field of one record family. The same row is run twice, with a text at the maximum
    // and with one character more.
    struct Row {
        const char* name;
        const char* comm;
        size_t max;
        // Puts the text into a complete reply at the place where the field is read from.
        std::function<std::string(const std::string&)> reply;
        // Reads into a new, zeroed record and gives back the field, so an empty text means that
        // the reader did not write it. The reader's own result is not looked at here.
        std::function<std::string(KXWCOMMHLCLOUD&, int)> read;
    };
    // Wraps the inner keys in a successful answer. The rows refer to it by reference, so it has to
    // live as long as they do.
    auto result = [](const std::string& inner) {
        return R"({"error_code":0,"result":{)" + inner + "}}";
    };
    const Row rows[] = {
        {"firmware log URL", "getFwList", 512,
         [&](const std::string& t) {
             return result(R"("fwList":[{"fwVer":"1","fwReleaseLogUrl":")" + t + R"("}])");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             // make_unique sets the record to zero, which the comparison with the empty text
             // relies on.
             auto f = std::make_unique<CloudFirmwareInfo>();
             c.OnGetFwList(id, f.get());
             return std::string(f->szFwReleaseLogUrl);
         }},
        {"plug-in tag", "getPlugins", 512,
         [&](const std::string& t) {
             return result(R"("list":[{"pluginId":"p","tag":")" + t + R"("}])");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             // The 0 in the call is the index of the entry in the reply's list, not a capacity.
             auto p = std::make_unique<CloudPluginInfo>();
             c.OnGetPlugins(id, 0, p.get());
             return std::string(p->szTag);
         }},
        {"plug-in components", "getDeviceInstalledPlugins", 256,
         [&](const std::string& t) {
             return result(R"("list":[{"pluginId":"p","components":")" + t + R"("}])");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             auto p = std::make_unique<CloudPluginInfo>();
             c.OnGetDeviceInstalledPlugins(id, 0, p.get());
             return std::string(p->szComponents);
         }},
        {"config URL", "getMultiVersionConfig", 256,
         [&](const std::string& t) {
             return result(R"("configs":[{"type":"t","url":")" + t + R"("}])");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             // The record is a single one, so the capacity passed is 1.
             CloudVersionConfig config{};
             int32_t count = 0;
             c.OnGetMultiVersionConfig(id, &config, 1, &count);
             return std::string(config.szUrl);
         }},
        {"service address", "requestUrl", 256,
         [&](const std::string& t) { return result(R"("relays":")" + t + R"(")"); },
         [](KXWCOMMHLCLOUD& c, int id) {
             auto urls = std::make_unique<CloudServiceUrls>();
             c.OnGetAllUrl(id, urls.get());
             return std::string(urls->szRelays);
         }},
        {"service access URL", "getServiceAccessInfo", 256,
         [&](const std::string& t) {
             return result(R"("serviceList":[{"serviceId":"s","serviceUrl":")" + t + R"("}])");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             CloudServiceAccess access{};
             c.OnGetServiceAccessInfo(id, &access, 1);
             return std::string(access.szServiceUrl);
         }},
        {"platform secret", "requestPlatformInfo", 128,
         [&](const std::string& t) { return result(R"("weibo":{"appSecret":")" + t + R"("})"); },
         [](KXWCOMMHLCLOUD& c, int id) {
             CloudPlatformKeys keys{};
             c.OnRequestPlatformInfo(id, &keys);
             return std::string(keys.szWeiboAppSecret);
         }},
        {"share name", "getIntimateShareInfo", 32,
         [&](const std::string& t) {
             return result(R"("shareId":"s","shareData":{"name":")" + t + R"("})");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             auto share = std::make_unique<CloudShareInfo>();
             c.OnGetIntimateShareInfo(id, share.get());
             return std::string(share->szName);
         }},
        {"entrustment owner", "getEntrustDevList", 64,
         [&](const std::string& t) {
             // The account has to look like a mail address, so the last 12 characters of the text
             // give way to "@example.com", which is 12 long. The length stays the same: 64 becomes
             // 52 letters and the domain.
             return result(R"("deviceList":[{"deviceId":")" + repeat('0', 40) +
                           R"(","ownerAccount":")" + t.substr(0, t.size() - 12) +
                           R"(@example.com"}])");
         },
         [](KXWCOMMHLCLOUD& c, int id) {
             CloudEntrustedDevice device{};
             int32_t count = 0;
             int64_t next = 0;
             c.OnGetEntrustDevList(id, &device, 1, &count, &next);
             const std::string owner = device.szOwnerAccount;
             // Puts the 12 letters back so that the result can be compared with the text that was
             // given. An empty owner is returned as it is, since size() - 12 would wrap around for
             // it.
             return owner.empty() ? owner : owner.substr(0, owner.size() - 12) + repeat('a', 12);
         }},
        {"history trustee (no maximum)", "getHistoryTrustee", 256,
         [&](const std::string& t) { return result(R"("accountList":[")" + t + R"("])"); },
         [](KXWCOMMHLCLOUD& c, int id) {
             // The accounts come back as a vector and not in a fixed record, so a refused text
             // shows as an empty list or an empty entry.
             std::vector<std::string> accounts;
             c.OnGetHistoryTrustee(id, &accounts);
             // Both forms of a refusal become the empty text that the loop expects.
             return accounts.empty() ? std::string() : accounts[0];
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OfflineClient c;
        const std::string whole = repeat('a', row.max);
        // At exactly the maximum the text must come back unchanged, which needs a field with one
        // more byte for the NUL.
        const int id = c.replied(row.comm, row.reply(whole));
        ASSERT_GE(id, 0);
        EXPECT_EQ(row.read(*c.client, id), whole);
        // One character more. It must be refused as a whole; a text cut to the maximum would fail
        // the comparison with the empty one.
        const int longer = c.replied(row.comm, row.reply(whole + "a"));
        ASSERT_GE(longer, 0);
        EXPECT_EQ(row.read(*c.client, longer), "");
    }
}

// Nested objects of list entries: the access keys of each service and the attachments of each
// notification are read with their entry.
TEST(CloudReadersTest, NestedEntries) {
    OfflineClient c;
    // Two entries with different keys, so that values read from the wrong entry's serviceInfo
    // would show.
    const int access = c.replied("getServiceAccessInfo", R"({"error_code":0,"result":{
        "serviceList":[{"serviceId":"ipc.storage.data","serviceUrl":"https://s.test",
        "serviceInfo":{"accessKey":"AK1","secretKey":"SK1","expiresIn":9007199254740993}},
        {"serviceId":"two","serviceUrl":"https://t.test","serviceInfo":{"accessKey":"AK2",
        "secretKey":"SK2","expiresIn":5}}]}})");
    CloudServiceAccess services[2] = {};
    EXPECT_EQ(c.client->OnGetServiceAccessInfo(access, services, 2), 0);
    // The dots belong to the id and do not split it.
    EXPECT_STREQ(services[0].szServiceId, "ipc.storage.data");
    EXPECT_STREQ(services[0].szAccessKey, "AK1");
    // 2^53 + 1 again, which only an integer read keeps exact.
    EXPECT_EQ(services[0].llExpiresIn, 9007199254740993LL);
    EXPECT_STREQ(services[1].szSecretKey, "SK2");
    EXPECT_EQ(services[1].llExpiresIn, 5);

    const int notes = c.replied("getNotificationByPage", R"({"error_code":0,"result":{
        "notifications":[{"msgId":"n1","msgType":"serviceMsg","title":"T","content":"C",
        "time":"1700000000","attachments":{"subType":4,"actionType":"open","deviceId":"d1",
        "channelId":3,"webPageUrl":"https://w.test","iconUrl":"https://i.test"}},
        {"msgId":"n2","msgType":"basicMsg","time":"5","attachments":{"subType":0,
        "actionType":"none"}}]}})");
    CloudPushMessage list[2] = {};
    int32_t count = 0;
    EXPECT_EQ(c.client->OnGetNotificationByPage(notes, list, 2, &count), 0);
    ASSERT_EQ(count, 2);
    // The type word of the notification becomes the same constant as for pushed messages.
    EXPECT_EQ(list[0].iMsgType, KXWCLOUD_MSG_SERVICE);
    // The time is a text in the reply and a number in the record.
    EXPECT_EQ(list[0].llDevTime, 1700000000);
    EXPECT_EQ(list[0].iSubType, 4);
    // The rule of the pushed messages holds for the list too: sub-type 4 counts as one, and the 0
    // of the second entry as none.
    EXPECT_EQ(list[0].iMsgSubTypeCount, 1);
    EXPECT_EQ(list[0].iChannelId, 3);
    EXPECT_STREQ(list[0].szDeviceId, "d1");
    // Comes from the second entry's own attachments, which lack most of the keys that the first
    // entry has.
    EXPECT_STREQ(list[1].szActionType, "none");
    EXPECT_EQ(list[1].iMsgSubTypeCount, 0);
}

// Share readers: an intimate share's permission text splits into its entries; a social share's
// relay takes the snake-case keys into the same fields; the status reader finds the reply of
// either code form.
TEST(CloudReadersTest, SharesAndStatus) {
    OfflineClient c;
    const int intimate = c.replied("getIntimateShareListForSharer", R"({"error_code":0,"result":{
        "shareInfoList":[{"shareId":"s1","deviceId":"d1","alias":"door","isOnline":true,
        "deviceMac":"00-11-22-33-44-55","shareData":{"name":"n","permission":"a|b|c",
        "period":""}}]}})");
    auto shares = std::make_unique<CloudShareInfo[]>(2);
    int32_t count = 0;
    ASSERT_EQ(c.client->OnGetIntimateShareListForSharer(intimate, shares.get(), 2, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(shares[0].szShareId, "s1");
    EXPECT_STREQ(shares[0].szAlias, "door");
    EXPECT_EQ(shares[0].iOnline, 1);
    // The six pairs are read as one hexadecimal number with the first pair highest, so
    // "00-11-22-33-44-55" becomes 0x001122334455.
    EXPECT_EQ(shares[0].llDeviceMac, 0x001122334455LL);
    // The permission text "a|b|c" is split at the bars into three entries.
    EXPECT_EQ(shares[0].intimate.iPermissionCount, 3);
    EXPECT_STREQ(shares[0].intimate.aszPermission[2], "c");
    // The empty period gives no entry, and not one empty entry.
    EXPECT_EQ(shares[0].intimate.iPeriodCount, 0);

    const int social = c.replied("getShareInfoSocialForApp", R"({"error_code":0,"result":{
        "shareId":"s2","seqNum":4,"requestRelay":{"version":"1.3","stream_type":2,
        "relay_server":"relay.test","relay_port":81},"shareData":{"platform":"wx|qq",
        "password":"pw12"}}})");
    auto share = std::make_unique<CloudShareInfo>();
    ASSERT_EQ(c.client->OnGetShareInfoSocialForApp(social, share.get()), 0);
    EXPECT_EQ(share->iSeqNum, 4);
    EXPECT_STREQ(share->social.szVersion, "1.3");
    // The reply has "stream_type" in the snake-case form of version 1.3, and the value lands in
    // the field from which the builder wrote that key.
    EXPECT_EQ(share->social.iStreamType, 2);
    EXPECT_STREQ(share->social.szRelayServer, "relay.test");
    EXPECT_EQ(share->social.iRelayPort, 81);
    // The platform text "wx|qq" is in shareData and not in the relay, and is split at the bar like
    // the permissions.
    EXPECT_EQ(share->social.iPlatformCount, 2);
    EXPECT_STREQ(share->social.szPassword, "pw12");

    // The comm here is the one for barcodes; the reader takes no hint about it and has to find out
    // from the id which of the two code forms was asked.
    const int status = c.replied("getDeviceStatusByBarcode", R"({"error_code":0,"result":{
        "online":1,"bindStatus":-1,"deviceType":"ipc","deviceModel":"C9"}})");
    int32_t online = 0;
    // Starts at 0 so that the -1 checked below can come only from the reply; it is a valid bind
    // status and no sign of failure.
    int32_t bind = 0;
    // The sizes leave room for 32 and 512 characters with the closing NUL. The reader gets no size
    // for either buffer, so a smaller one could be overrun.
    char type[33] = "";
    char model[513] = "";
    EXPECT_EQ(c.client->OnGetDeviceStatusByCode(status, &online, &bind, type, model), 0);
    EXPECT_EQ(online, 1);
    EXPECT_EQ(bind, -1);
    EXPECT_STREQ(model, "C9");
}

}  // namespace
