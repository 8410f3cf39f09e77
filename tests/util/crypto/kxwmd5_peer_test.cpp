#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "support/crypto_reference.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/crypto/kxwmd5.h"

namespace {

TEST(KxwMd5PeerTest, FileDigestEqualsMd5sum) {
    // Files of sizes around the 1024-byte read pieces and the 64-byte blocks hash as md5sum
    // says.
    const std::string dir = testenv::makeTempDir("md5peer");
    std::mt19937 random(3);
    for (size_t length : {0u, 55u, 64u, 1024u, 1025u, 300000u}) {
        const std::string path = dir + "/data" + std::to_string(length);
        std::ofstream(path, std::ios::binary) << testenv::randomBytes(random, length);
        const testenv::ProcessResult result = testenv::runProcess({"md5sum", path}, {}, 30000);
        ASSERT_TRUE(result.started);
        ASSERT_EQ(0, result.exitCode) << result.err;
        ASSERT_GE(result.out.size(), 32u);
        char out[33];
        ASSERT_EQ(0, KXWMd5File(path.c_str(), out));
        EXPECT_EQ(result.out.substr(0, 32), out) << length;
    }
}

}  // namespace
