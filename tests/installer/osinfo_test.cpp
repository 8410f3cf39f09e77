/*
 * Pins the small integer codes the installer stores for processor and Windows version. The two
 * table functions are first called directly with raw platform values, then the same codes are
 * reached through GetOSInfoFrom, which takes a provider callback that fills a SystemDescription.
 * The last test runs the built-in Linux provider through GetOSInfo, so its build-machine values
 * must hold wherever the tests run.
 */
#include <gtest/gtest.h>

#include "installer/app/precheck.h"
#include "platform/sysinfo.h"

namespace {

TEST(OSInfoTables, ProcessorArchitecture) {
    const struct {
        uint32_t value;
        int32_t arch;
    } cases[] = {{9, 2}, {6, 1}, {0xFFFF, 3}, {0, 0}, {12, 0}, {5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MapProcessorArchitecture(c.value), c.arch) << c.value;
    }
}

TEST(OSInfoTables, WindowsVersion) {
    const uint32_t nt = platform::kPlatformNt;
    const uint32_t w9x = platform::kPlatformWin9x;
    const uint32_t ws = platform::kProductWorkstation;
    const uint32_t server = 3;
    // Code 5 doubles as the fallback for an unlisted version on a known platform (NT 6.5, NT 11.0,
    // 9x 4.20), while an unknown platform id gives 12 whatever the version.
    const struct {
        uint32_t platformId, major, minor, productType;
        int32_t code;
    } cases[] = {
        {nt, 10, 0, ws, 11}, {nt, 6, 4, ws, 11}, {nt, 5, 2, ws, 5},     {nt, 5, 2, server, 6},
        {nt, 5, 2, 2, 6},    {nt, 6, 0, ws, 7},  {nt, 6, 1, server, 8}, {nt, 6, 2, ws, 9},
        {nt, 6, 3, ws, 10},  {nt, 4, 0, ws, 3},  {nt, 3, 51, ws, 3},    {nt, 5, 0, ws, 4},
        {nt, 5, 1, ws, 5},   {nt, 6, 5, ws, 5},  {nt, 11, 0, ws, 5},    {w9x, 4, 0, 0, 0},
        {w9x, 4, 10, 0, 1},  {w9x, 4, 90, 0, 2}, {w9x, 4, 20, 0, 5},    {0, 10, 0, ws, 12},
        {3, 6, 1, ws, 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapWindowsVersion(c.platformId, c.major, c.minor, c.productType), c.code)
            << c.platformId << " " << c.major << "." << c.minor << " type " << c.productType;
    }
}

// The provider sets the architecture before it returns false: that value is still mapped, the
// stale osVersion 9 becomes 5, and build keeps 7600.
TEST(OSInfoQuery, FailedQueryLeavesFiveAndTheBuild) {
    OSInfo info;
    info.osVersion = 9;
    info.build = 7600;
    EXPECT_FALSE(GetOSInfoFrom(
        [](platform::SystemDescription* d) {
            d->processorArchitecture = platform::kArchAmd64;
            return false;
        },
        &info));
    EXPECT_EQ(info.arch, 2);
    EXPECT_EQ(info.osVersion, 5);
    EXPECT_EQ(info.build, 7600);

    EXPECT_TRUE(GetOSInfoFrom(
        [](platform::SystemDescription* d) {
            d->processorArchitecture = platform::kArchIa64;
            d->platformId = platform::kPlatformNt;
            d->majorVersion = 6;
            d->minorVersion = 1;
            d->buildNumber = 7601;
            return true;
        },
        &info));
    EXPECT_EQ(info.arch, 1);
    EXPECT_EQ(info.osVersion, 8);
    EXPECT_EQ(info.build, 7601);
}

TEST(OSInfoQuery, LinuxProviderMapsTheMachine) {
    // Names must match whole: "x86_64x" gets 0xFFFF, which the architecture table turns into 3.
    const struct {
        const char* machine;
        uint32_t value;
    } cases[] = {{"x86_64", 9},    {"ia64", 6},         {"i386", 0},         {"i686", 0},
                 {"i786", 0xFFFF}, {"aarch64", 0xFFFF}, {"x86_64x", 0xFFFF}, {"", 0xFFFF}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::architectureOfMachine(c.machine), c.value) << c.machine;
    }
    OSInfo info;
    ASSERT_TRUE(GetOSInfo(&info));
    EXPECT_EQ(info.arch, 2);  // the build machine is x86-64
    EXPECT_EQ(info.osVersion, 11);
    EXPECT_EQ(info.build, 0);
}

}  // namespace
