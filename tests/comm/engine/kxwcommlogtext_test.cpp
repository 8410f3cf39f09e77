#include <gtest/gtest.h>

#include <string>

#include "comm/engine/engine_fixture.h"
#include "comm/engine/kxwcommlogtext.h"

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
// words anywhere in a name, and the signing words only as the whole name.
TEST(CommLogText, SecretKeyNames) {
    for (const char* name : {"cloudPassword", "localPasswordNoCheck", "pwd", "token", "stok",
                             "appSecret", "nonce", "Cookie", "appKey", "accessKey", "uploaderKey",
                             "veriCode", "terminalBindCode", "entrustCode", "sign", "signature"}) {
        EXPECT_TRUE(KXWCommIsSecretKeyName(name)) << name;
    }
    for (const char* name :
         {"signal", "design", "deviceId", "cloudUserName", "monitor", "", "codec"}) {
        EXPECT_FALSE(KXWCommIsSecretKeyName(name)) << name;
    }
    EXPECT_FALSE(KXWCommIsSecretKeyName(nullptr));
    char out[256];
    KXWCommRedactForLog(R"({"params":{"veriCode":"123456","signal":"-40","entrustCode":"A1B2C3"}})",
                        out, sizeof(out));
    EXPECT_TRUE(commtest::sameJson(
        out, R"({"params":{"veriCode":"***","signal":"-40","entrustCode":"***"}})"));
}
