#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/crypto_reference.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/crypto/kxwrsa.h"

namespace {

// Runs openssl with the arguments; a failure to start, a time-out or a non-zero exit fails the
// test with openssl's own words.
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
    std::ofstream(path, std::ios::binary) << data;
}

std::string bareBody(const std::string& pem) {
    std::string body;
    size_t at = 0;
    while (at < pem.size()) {
        size_t end = pem.find('\n', at);
        if (end == std::string::npos) {
            end = pem.size();
        }
        const std::string line = pem.substr(at, end - at);
        if (line.rfind("-----", 0) != 0) {
            body += line;
        }
        at = end + 1;
    }
    return body;
}

class KxwRsaPeerTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testenv::makeTempDir("rsapeer");
        privatePath_ = dir_ + "/k.pem";
        publicPath_ = dir_ + "/pub.pem";
        openssl({"genrsa", "-out", privatePath_, "1024"});
        openssl({"rsa", "-in", privatePath_, "-pubout", "-out", publicPath_});
        privatePem_ = testenv::readFile(privatePath_);
        publicPem_ = testenv::readFile(publicPath_);
        ASSERT_NE(std::string::npos, publicPem_.find("-----BEGIN PUBLIC KEY-----\n"));
    }
    std::string dir_, privatePath_, publicPath_, privatePem_, publicPem_;
};

TEST_F(KxwRsaPeerTest, OpensslDecryptsOurCiphertext) {
    // Our Base64 ciphertext, under the PEM key and under its bare body, decodes with openssl
    // base64 and decrypts with openssl pkeyutl (PKCS#1 v1.5) to the input.
    std::mt19937 random(1);
    for (int length : {1, 20, 117}) {
        const std::string plain = testenv::randomBytes(random, length);
        for (const std::string& key : {publicPem_, bareBody(publicPem_)}) {
            char text[kKXWRsaMaxCipherText];
            ASSERT_EQ(172, KXWRsaPublicEncrypt(key.c_str(), plain.data(), length, text));
            const std::string block = openssl({"base64", "-d", "-A"}, text);
            ASSERT_EQ(128u, block.size());
            writeFile(dir_ + "/ct", block);
            EXPECT_EQ(plain, openssl({"pkeyutl", "-decrypt", "-inkey", privatePath_, "-pkeyopt",
                                      "rsa_padding_mode:pkcs1", "-in", dir_ + "/ct"}))
                << length;
        }
    }
}

TEST_F(KxwRsaPeerTest, WeDecryptOpensslCiphertext) {
    // A ciphertext of openssl pkeyutl -encrypt, as openssl base64 -A writes it, decrypts with
    // our helper under the PEM key and under its bare body.
    std::mt19937 random(2);
    for (int length : {1, 33, 117}) {
        const std::string plain = testenv::randomBytes(random, length);
        writeFile(dir_ + "/plain", plain);
        const std::string block =
            openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", publicPath_, "-pkeyopt",
                     "rsa_padding_mode:pkcs1", "-in", dir_ + "/plain"});
        ASSERT_EQ(128u, block.size());
        const std::string text = openssl({"base64", "-A"}, block);
        for (const std::string& key : {privatePem_, bareBody(privatePem_)}) {
            char out[kKXWRsaMaxPlainLength];
            const int n =
                KXWRsaPrivateDecrypt(key.c_str(), text.c_str(), static_cast<int>(text.size()), out);
            ASSERT_EQ(length, n);
            EXPECT_EQ(plain, std::string(out, n));
        }
    }
}

}  // namespace
