#include <gtest/gtest.h>

#include <string>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/kxwcommlogtext.h"
#include "util/base/kxwsecretname.h"
#include "util/base/kxwlog.h"

// Secrets in request and reply texts are masked for the log, also inside wrapped JSON texts;
// other values stay readable and texts that are not JSON show only their size.
TEST(CommLogText, MasksSecrets) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"method":"do","login":{"username":"admin","password":"hunter2"}})",
         R"({"method":"do","login":{"username":"admin","password":"***"}})"},
        {R"({"error_code":0,"stok":"abc123","level":"42"})",
         R"({"error_code":0,"stok":"***","level":"42"})"},
        {R"({"method":"login","params":{"cloudUserName":"u","cloudPassword":"p"}})",
         R"({"method":"login","params":{"cloudUserName":"u","cloudPassword":"***"}})"},
        {R"({"error_code":0,"result":{"token":"t0k","list":[{"Nonce":"n","x":1}]}})",
         R"({"error_code":0,"result":{"token":"***","list":[{"Nonce":"***","x":1}]}})"},
        {R"({"result":{"responseData":"{\"error_code\":0,\"stok\":\"inner\"}"}})",
         R"({"result":{"responseData":"{\"error_code\":0,\"stok\":\"***\"}"}})"},
        {R"({"method":"forward","content":"{\"login\":{\"password\":\"pw\"}}"})",
         R"({"method":"forward","content":"{\"login\":{\"password\":\"***\"}}"})"},
        {R"({"method":"do","set_password":{"username":"admin","password":"p1",
             "ciphertext":"c1"}})",
         R"({"method":"do","set_password":"***"})"},
        {R"({"method":"do","user_management":{"root":{"passwd":"p1","ciphertext":"c1"}}})",
         R"({"method":"do","user_management":{"root":{"passwd":"***","ciphertext":"***"}}})"},
        {R"({"method":"set","gb28181":{"device_info":{"sip_server_id":"s",
             "sip_auth_password":"sp"}}})",
         R"({"method":"set","gb28181":{"device_info":{"sip_server_id":"s",
             "sip_auth_password":"***"}}})"},
    };
    char out[1024];
    for (const Case& c : cases) {
        KXWCommRedactForLog(c.text, out, sizeof(out));
        EXPECT_TRUE(commtest::sameJson(out, c.expected)) << c.text;
    }
    EXPECT_STREQ(KXWCommRedactForLog("password=hunter2", out, sizeof(out)), "(16 bytes, not JSON)");
    EXPECT_STREQ(KXWCommRedactForLog(nullptr, out, sizeof(out)), "");
    char small[8];
    EXPECT_STREQ(KXWCommRedactForLog(R"({"level":"1234567"})", small, sizeof(small)), "{\"level");
}

// One list of secret key names serves the value log lines and the request texts: credential
// words in a name, and the signing words only as a whole word.
TEST(CommLogText, SecretKeyNames) {
    for (const char* name : {"cloudPassword", "localPasswordNoCheck", "pwd", "token", "stok",
                             "appSecret", "nonce", "Cookie", "appKey", "accessKey", "uploaderKey",
                             "veriCode", "terminalBindCode", "entrustCode", "sign", "signature"}) {
        EXPECT_TRUE(KXWIsSecretName(name)) << name;
    }
    for (const char* name :
         {"signal", "design", "deviceId", "cloudUserName", "monitor", "", "codec"}) {
        EXPECT_FALSE(KXWIsSecretName(name)) << name;
    }
    EXPECT_FALSE(KXWIsSecretName(""));
    char out[256];
    KXWCommRedactForLog(R"({"params":{"veriCode":"123456","signal":"-40","entrustCode":"A1B2C3"}})",
                        out, sizeof(out));
    EXPECT_TRUE(commtest::sameJson(
        out, R"({"params":{"veriCode":"***","signal":"-40","entrustCode":"***"}})"));
}

// The URL and JSON redactors share one list of secret names: a name masked in a query is masked
// in a JSON text, and the names a reader needs (device id, channel, error code) stay in both.
TEST(CommLogText, BothRedactorsAgreeOnSecretNames) {
    const struct {
        const char* name;
        bool secret;
    } rows[] = {
        {"access_token", true},     {"accessToken", true}, {"userPassword", true},
        {"authorization", true},    {"sessionId", true},   {"veriCode", true},
        {"terminalBindCode", true}, {"password", true},    {"deviceId", false},
        {"channel", false},         {"error_code", false}, {"errorCode", false},
    };
    for (const auto& row : rows) {
        const std::string value = "V4lue7";
        const std::string url = std::string("https://h/api?") + row.name + "=" + value + "&page=2";
        char urlOut[256];
        KXWLogRedactUrl(url.c_str(), urlOut, sizeof(urlOut));
        const std::string json = std::string(R"({")") + row.name + R"(":")" + value + R"(","n":5})";
        char jsonOut[256];
        KXWCommRedactForLog(json.c_str(), jsonOut, sizeof(jsonOut));
        if (row.secret) {
            EXPECT_EQ(std::string(urlOut),
                      std::string("https://h/api?") + row.name + "=***&page=2");
            EXPECT_TRUE(
                commtest::sameJson(jsonOut, std::string(R"({")") + row.name + R"(":"***","n":5})"));
        } else {
            EXPECT_EQ(std::string(urlOut), url);
            EXPECT_TRUE(commtest::sameJson(jsonOut, json));
        }
    }
}
