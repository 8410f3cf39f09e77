/*
 * Checks how an installed version is weighed against the installer's, first on plain strings in a
 * table, then through values stored under the uninstall key, and last on the version notes of
 * program files. The fixture chooses the install scope, opens the store and drops the key, so its
 * case starts as not installed. That case then adds the key and its values step by step, and later
 * expectations rest on the earlier writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "installer/app/installscope.h"
#include "installer/app/precheck.h"
#include "platform/keystore.h"
#include "support/test_env.h"

namespace {

struct VersionCase {
    const char* installed;
    const char* installer;
    bool notOlder;
    bool majorNewer;
};

TEST(VersionCompare, Table) {
    const VersionCase cases[] = {
        {"2.3.4.95", "2.3.4.95", true, false},
        {"2.3.5.0", "2.3.4.95", false, false},
        {"2.10.0.0", "2.9.9.9", false, false},
        {"1.9.9.9", "2.0.0.0", true, true},
        // -1 reads as 4294967295, above every other value of that part.
        {"2.-1.0.0", "2.9.9.9", false, false},
        {"2.4294967295.0.0", "2.-1.0.0", true, false},
        // Missing parts count as 0.
        {"2.3", "2.3.0.0", true, false},
        {"2.3", "2.3.0.1", true, false},
        {"2.3.0.1", "2.3", false, false},
        {"", "0.0.0.0", true, false},
        {"", "1.0.0.0", true, true},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(IsVersionNotOlderThan(c.installed, c.installer), c.notOlder)
            << c.installed << " vs " << c.installer;
        EXPECT_EQ(IsMajorVersionNewerThan(c.installed, c.installer), c.majorNewer)
            << c.installed << " vs " << c.installer;
    }
}

// The installed copy is read from the uninstall key of the machine hive, which in user scope is
// the user's store under the test's XDG config folder.
class InstalledCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scope decides which store the machine hive means, so it is set before OpenHive.
        InitInstallScope(1000);
        InitSetupNames();
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store_), platform::kKeyStoreOk);
        // The result is ignored, since the key may not exist yet.
        store_.deleteTree(UninstallKeyPath());
    }
    // The scope outlives the fixture, so it goes back to the one for the real effective user.
    void TearDown() override { InitInstallScope(geteuid()); }
    platform::KeyStore store_;
};

TEST_F(InstalledCopyTest, VersionAndLocationNeedTheKeyAndTheirValues) {
    EXPECT_EQ(UninstallKeyPath(),
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendra Zorva Utility");
    EXPECT_FALSE(IsInstalled());
    EXPECT_EQ(GetInstalledVersion(), "");
    // The marker text shows that a failed lookup leaves the output argument as it was.
    std::string location = "untouched";
    EXPECT_FALSE(GetInstallLocation(&location));
    EXPECT_EQ(location, "untouched");

    ASSERT_EQ(store_.createKey(UninstallKeyPath()), platform::kKeyStoreOk);
    EXPECT_TRUE(IsInstalled());
    EXPECT_EQ(GetInstalledVersion(), "");  // no DisplayVersion
    // Written through a differently cased path but read back through UninstallKeyPath(), so key
    // names must match regardless of case.
    ASSERT_EQ(store_.setString("software\\microsoft\\windows\\currentversion\\uninstall\\"
                               "QUENDRA ZORVA UTILITY",
                               "DisplayVersion", "2.3.5.0"),
              platform::kKeyStoreOk);
    ASSERT_EQ(store_.setString(UninstallKeyPath(), "InstallLocation", "/home/u/.local/opt/Q"),
              platform::kKeyStoreOk);
    EXPECT_EQ(GetInstalledVersion(), "2.3.5.0");
    EXPECT_TRUE(GetInstallLocation(&location));
    EXPECT_EQ(location, "/home/u/.local/opt/Q");
    // The third part decides, 4 against 5; the 95 behind it no longer counts.
    EXPECT_FALSE(IsVersionNotOlder("2.3.4.95"));
    EXPECT_TRUE(IsVersionNotOlder("2.3.5.0"));
    EXPECT_TRUE(IsMajorVersionNewer("3.0.0.0"));

    ASSERT_EQ(store_.setString(UninstallKeyPath(), "DisplayVersion", std::string(127, '9')),
              platform::kKeyStoreOk);
    EXPECT_EQ(GetInstalledVersion(), std::string(127, '9'));
    // 127 characters is the longest version returned; one more gives an empty string, not a
    // shortened one.
    ASSERT_EQ(store_.setString(UninstallKeyPath(), "DisplayVersion", std::string(128, '9')),
              platform::kKeyStoreOk);
    EXPECT_EQ(GetInstalledVersion(), "");
}

TEST(FileVersion, ReadsTheNoteOrGivesZeros) {
    // The running test program carries a version note itself, so this literal must follow the
    // version it is built with.
    EXPECT_EQ(GetFileVersionString("/proc/self/exe"), "2.3.4.95");
    EXPECT_EQ(GetInstallerVersion(), "2.3.4.95");
    const std::string dir = testenv::makeTempDir("fileversion");
    EXPECT_EQ(GetFileVersionString(""), "0.0.0.0");
    EXPECT_EQ(GetFileVersionString(dir + "/missing"), "0.0.0.0");
    EXPECT_EQ(GetFileVersionString("/bin/sh"), "0.0.0.0");  // an ELF program without the note
    EXPECT_EQ(GetFileVersionString(dir), "0.0.0.0");
}

}  // namespace
