#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/test_env.h"

namespace {

// PRETTY_NAME in its quoted and bare forms; a file without it or no file gives "".
TEST(SysInfoTest, OsPrettyName) {
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"NAME=Nothing\nVERSION_ID=1\n", ""},
    };
    const std::string dir = testenv::makeTempDir("osrelease");
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/os-release" + std::to_string(n++);
        std::ofstream(path) << c.text;
        EXPECT_EQ(c.name, platform::osPrettyName(path.c_str())) << c.text;
    }
    EXPECT_EQ("", platform::osPrettyName((dir + "/absent").c_str()));
}

// The usage formula: no busy change gives 100, half of the change idle gives 50, and the result
// stays within 0-100.
TEST(SysInfoTest, CpuUsageFormula) {
    EXPECT_EQ(100, platform::cpuUsagePercent(500, 100, 500, 100));
    EXPECT_EQ(50, platform::cpuUsagePercent(500, 100, 700, 200));
    EXPECT_EQ(0, platform::cpuUsagePercent(500, 100, 700, 400));
    uint64_t busy = 0;
    uint64_t idle = 0;
    ASSERT_TRUE(platform::cpuTimes(&busy, &idle));
    EXPECT_GE(busy, idle);
}

}  // namespace
