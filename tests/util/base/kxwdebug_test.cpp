#include "util/base/kxwdebug.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace {

class KxwDebugTest : public testing::Test {
protected:
    void TearDown() override { KXWDebugReset(); }
};

// Text reaches the debug file while it is open (opening truncates), and standard output always.
TEST_F(KxwDebugTest, PrintsToTheOpenFileAndStandardOutput) {
    const std::string dir = testenv::makeTempDir("debug");
    const std::string path = dir + "/debug_out";
    EXPECT_EQ(KXWDebugOpenConsole(), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(KXWDebugOpenFile(path.c_str()), 0);
    KXWDebugPrint("first %d\n", 1);
    ASSERT_EQ(KXWDebugOpenFile(path.c_str()), 0);  // a new file replaces the old one
    KXWDebugPrint("second %s\n", "run");
    KXWDebugClose();
    KXWDebugPrint("after close\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first 1\nsecond run\nafter close\n");
    EXPECT_EQ(testenv::readFile(path), "second run\n");
}

// A file that cannot be opened leaves printing to standard output only.
TEST_F(KxwDebugTest, UnopenableFileFallsBackToStandardOutput) {
    const std::string dir = testenv::makeTempDir("debug");
    testing::internal::CaptureStdout();
    EXPECT_EQ(KXWDebugOpenFile((dir + "/missing/file").c_str()), -1);
    EXPECT_EQ(KXWDebugOpenFile(nullptr), -1);
    KXWDebugPrint("still %d\n", 2);
    KXWDebugReset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still 2\n");
}

}  // namespace
