/*
 * Checks the configuration file from outside, with the sqlite3 and openssl command-line tools in
 * place of the store's own reading code. One test opens a new file, closes it and compares its
 * tables. The other saves secrets, takes the stored text out with sqlite3, and has openssl decrypt
 * it with the private key that pem() writes out as a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/store/zorvaappconfig.h"
#include "store_test_util.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwrsa.h"

namespace {

// The buffer is sized up front since KXWPemWrap is given no length: a 640-character body gets 640
// + 10 + 64 = 714 bytes. The result is then cut at its terminating zero.
std::string pem(int isPublic, KXWBuiltinSecretId id) {
    const std::string body = KXWGetBuiltinSecret(id);
    std::string out(body.size() + body.size() / 64 + 64, '\0');
    EXPECT_EQ(0, KXWPemWrap(isPublic, body.c_str(), out.data()));
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out + "\n";
}

// A fresh appconfig.db holds the six window tables and the region table, as the sqlite3 tool
// sees them.
TEST(AppConfigFilePeerTest, FreshSchema) {
    const std::string path = testenv::makeTempDir("appconfigschema") + "/appconfig.db";
    std::unique_ptr<ZorvaAppConfig> config(new ZorvaAppConfig());
    ASSERT_EQ(0, ZorvaAppConfigOpen(path.c_str(), config.get()));
    ASSERT_EQ(0, config->Close());
    const std::string tables = storetest::sqliteCli(
        path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;");
    // The eighth table, KXNVRAM, holds the key and value pairs.
    EXPECT_EQ("KXNVRAM\nPlaybackHistoryDeviceInfo\nPlaybackWindowConfig\nPlaybackWindowInfo\n"
              "PreviewHistoryDeviceInfo\nPreviewWindowConfig\nPreviewWindowInfo\nZorvaRegionInfo\n",
              tables);
    const std::string schema = storetest::sqliteCli(path, ".schema PreviewWindowInfo");
    EXPECT_NE(std::string::npos, schema.find("PRIMARY KEY(ProjectID, WindowIndex)")) << schema;
}

// The download-server password and a device password key are stored as Base64 RSA text that
// openssl decrypts with the configured store key into the value and its terminating zero.
TEST(AppConfigFilePeerTest, SecretsDecryptWithOpenssl) {
    const std::string dir = testenv::makeTempDir("appconfigrsa");
    const std::string path = dir + "/appconfig.db";
    const std::string keyPath = dir + "/store_private.pem";
    // The temporary stream closes at the end of the statement, so the key is on disk before
    // openssl reads it.
    std::ofstream(keyPath) << pem(0, KXW_SECRET_STORE_PRIVATE_KEY);
    std::unique_ptr<ZorvaAppConfig> config(new ZorvaAppConfig());
    ASSERT_EQ(0, ZorvaAppConfigOpen(path.c_str(), config.get()));
    // The quote in the password would break an SQL text that did not escape it.
    ASSERT_EQ(0, config->SaveDownloadSettings(1, "/l", "//srv/share", "u", "s3cret'"));
    ASSERT_EQ(0, ZorvaConfigSetString("/devABC123/password", "devpw", &config->store));
    ASSERT_EQ(0, ZorvaConfigSetString("/devABC123/name", "plain", &config->store));

    struct Case {
        const char* key;
        std::string plain;
    };
    for (const Case& c : {Case{"downloadServerPassword", "s3cret'"}, Case{"devABC123/password", "devpw"}}) {
        std::string stored = storetest::sqliteCli(
            path, std::string("SELECT StringValue FROM KXNVRAM WHERE KXKEY = '") + c.key + "';");
        ASSERT_FALSE(stored.empty()) << c.key;
        // Drops the newline that the sqlite3 tool prints after the value.
        stored.pop_back();
        EXPECT_EQ(std::string::npos, stored.find(c.plain)) << c.key;
        std::ofstream(dir + "/c.b64") << stored;
        const testenv::ProcessResult decoded = testenv::runProcess(
            {"openssl", "base64", "-d", "-A", "-in", dir + "/c.b64", "-out", dir + "/c.bin"});
        ASSERT_EQ(0, decoded.exitCode) << decoded.err;
        const testenv::ProcessResult plain =
            testenv::runProcess({"openssl", "pkeyutl", "-decrypt", "-inkey", keyPath, "-pkeyopt",
                                 "rsa_padding_mode:pkcs1", "-in", dir + "/c.bin"});
        ASSERT_EQ(0, plain.exitCode) << plain.err;
        // "devpw" must decrypt to six bytes. The zero is added as a one-character string, because
        // appending the literal "\0" would add nothing.
        EXPECT_EQ(c.plain + std::string(1, '\0'), plain.out) << c.key;
    }
    // A key under the same device that is not a password stays readable. Stored keys lack the
    // leading slash.
    EXPECT_EQ("plain\n", storetest::sqliteCli(
                             path, "SELECT StringValue FROM KXNVRAM WHERE KXKEY = 'devABC123/name';"));
    char back[64] = {};
    EXPECT_EQ(0, ZorvaConfigGetString("/devABC123/password", back, sizeof(back), &config->store));
    EXPECT_STREQ("devpw", back);
    ASSERT_EQ(0, config->Close());
}

}  // namespace
