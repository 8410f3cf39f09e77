/*
 * Runs one table of names through KXWIsSecretName and compares each answer with the expected one.
 * The true rows vary case, hyphens, underscores and joined words; the false rows are near misses.
 */
#include "util/base/kxwsecretname.h"

#include <gtest/gtest.h>

namespace {

// Names are split into words before matching, so a secret word hides in any spelling of a
// compound name while ordinary names that merely contain the letters stay visible.
TEST(KxwSecretNameTest, SecretWordsInEverySpelling) {
    // Some words are secret only as the whole name: "code" and "iv" are, but "errorCode",
    // "code_type" and "ivSize" are not. "key" also counts inside a compound such as "apiKey", yet
    // "keyword" is a different word and stays visible.
    const struct {
        const char* name;
        bool secret;
    } rows[] = {
        {"password", true},
        {"userPassword", true},
        {"PASSWD", true},
        {"access_token", true},
        {"accessToken", true},
        {"refresh-token", true},
        {"authorization", true},
        {"Authorization", true},
        {"sessionId", true},
        {"session_id", true},
        {"veriCode", true},
        {"verify_code", true},
        {"terminalBindCode", true},
        {"apiKey", true},
        {"privatekey", true},
        {"key", true},
        {"ciphertext", true},
        {"stok", true},
        {"sign", true},
        {"Nonce", true},
        {"secret2", true},
        {"iv", true},
        {"code", true},
        {"Code", true},
        {"IV", true},
        {"decryptKey", true},
        {"encryptionKey", true},
        {"devPassword", true},
        {"deviceId", false},
        {"channel", false},
        {"chnNum", false},
        {"errorCode", false},
        {"error_code", false},
        {"code_type", false},
        {"keyword", false},
        {"signal", false},
        {"encode_adapt", false},
        {"", false},
        {"qrcode", false},
        {"statusCode", false},
        {"ivSize", false},
        {"privacy", false},
        {"archive", false},
    };
    for (const auto& row : rows) {
        // The name is printed because all rows fail on this same line.
        EXPECT_EQ(KXWIsSecretName(row.name), row.secret) << row.name;
    }
}

}  // namespace
