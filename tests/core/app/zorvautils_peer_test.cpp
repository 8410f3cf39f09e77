/*
 * Checks the RSA store helpers and the built-in keys against the openssl command line, so that an
 * error shared by both directions of the helpers cannot hide. The fixture writes the store key
 * pair as PEM files into a temporary directory, and the tests pass these paths to openssl.
 * Messages cross in both directions through files in the same directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/zorvautils.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/crypto/kxwbuiltinsecrets.h"
#include "util/crypto/kxwrsa.h"

namespace {

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller therefore continues with whatever openssl printed.
std::string openssl(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult result = testenv::runProcess(argv, input, 30000);
    EXPECT_TRUE(result.started) << "openssl is not installed";
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

void writeFile(const std::string& path, const std::string& data) {
    // The temporary stream closes at the end of this statement, so the data is on file before
    // openssl opens it.
    std::ofstream(path, std::ios::binary) << data;
}

std::string pem(int isPublic, KXWBuiltinSecretId id) {
    const std::string body = KXWGetBuiltinSecret(id);
    // KXWPemWrap is given no buffer size, so the room is reserved beforehand: the body, one byte
    // per 64 characters for line breaks, and 64 more.
    std::string out(body.size() + body.size() / 64 + 64, '\0');
    EXPECT_EQ(0, KXWPemWrap(isPublic, body.c_str(), out.data()));
    // Cuts the unused zero bytes off the end, which would otherwise land in the PEM file.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out + "\n";
}

class ZorvaUtilsPeerTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("corersa");
        privatePath_ = dir_ + "/store_private.pem";
        publicPath_ = dir_ + "/store_public.pem";
        writeFile(privatePath_, pem(0, KXW_SECRET_STORE_PRIVATE_KEY));
        writeFile(publicPath_, pem(1, KXW_SECRET_STORE_PUBLIC_KEY));
    }
    std::string dir_;
    std::string privatePath_;
    std::string publicPath_;
};

// The configured store key is one 1024-bit pair: openssl derives the configured public half
// from the private one.
TEST_F(ZorvaUtilsPeerTest, StoreKeyIsOne1024BitPair) {
    const std::string text = openssl({"pkey", "-in", privatePath_, "-noout", "-text"});
    EXPECT_NE(std::string::npos, text.find("1024 bit")) << text;
    // Both sides are printed by openssl, so differences in PEM line wrapping cannot affect the
    // comparison.
    EXPECT_EQ(openssl({"pkey", "-in", publicPath_, "-pubin"}),
              openssl({"pkey", "-in", privatePath_, "-pubout"}));
}

// What EncryptForStore writes, openssl decrypts with the configured private key; what openssl
// encrypts with the configured public key, DecryptFromStore reads back.
TEST_F(ZorvaUtilsPeerTest, StoreHelpersRoundTripWithOpenssl) {
    // 117 bytes is the longest PKCS#1 v1.5 message for a 1024-bit key: 128 less 11 of padding.
    const std::vector<std::string> secrets = {"p", "token-0123456789abcdef", std::string(117, 'k')};
    for (const std::string& secret : secrets) {
        char cipher[ZORVA_RSA_TEXT_SIZE] = {};
        // A 128-byte RSA block becomes 172 base64 characters: 43 groups of 4.
        ASSERT_EQ(172, ZorvaUtils::EncryptForStore(secret.data(), static_cast<int>(secret.size()),
                                                   cipher));
        const std::string cipherPath = dir_ + "/c.b64";
        writeFile(cipherPath, std::string(cipher) + "\n");
        const std::string binary = openssl({"base64", "-d", "-A", "-in", cipherPath});
        writeFile(dir_ + "/c.bin", binary);
        EXPECT_EQ(secret, openssl({"pkeyutl", "-decrypt", "-inkey", privatePath_, "-pkeyopt",
                                   "rsa_padding_mode:pkcs1", "-in", dir_ + "/c.bin"}));

        writeFile(dir_ + "/p.bin", secret);
        openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", publicPath_, "-pkeyopt",
                 "rsa_padding_mode:pkcs1", "-in", dir_ + "/p.bin", "-out", dir_ + "/o.bin"});
        // Without -A openssl would break the text into lines, and the length would no longer be
        // 172.
        const std::string encoded = openssl({"base64", "-A", "-in", dir_ + "/o.bin"});
        ASSERT_EQ(172u, encoded.size());
        unsigned char plain[128] = {};
        ASSERT_EQ(static_cast<int>(secret.size()),
                  ZorvaUtils::DecryptFromStore(encoded.c_str(), 172, plain));
        EXPECT_EQ(secret, std::string(reinterpret_cast<char*>(plain), secret.size()));
    }
}

// The binding keys are 1024-bit public keys that openssl reads.
TEST_F(ZorvaUtilsPeerTest, BindingKeysAre1024BitPublicKeys) {
    for (KXWBuiltinSecretId id : {KXW_SECRET_BIND_KEY_A, KXW_SECRET_BIND_KEY_B}) {
        const std::string path = dir_ + "/bind.pem";
        writeFile(path, pem(1, id));
        const std::string text = openssl({"pkey", "-pubin", "-in", path, "-noout", "-text"});
        EXPECT_NE(std::string::npos, text.find("1024 bit")) << text;
    }
}

}  // namespace
