/*
 * Checks that the rollback steps undo what the install steps wrote and spare everything else. Each
 * test builds a state with the real writers (WriteUninstallInfo, WriteUrlProtocolInfo,
 * CreateShortcuts), adds neighbours that must survive, runs the rollback and looks at the key
 * store and the files. Writers and rollback share only globals and the environment, so the fixture
 * points both into temporary folders first. The uninstall entry has a second way back: a snapshot
 * taken before the write and restored after it.
 */
#include "installer/app/rollback.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/registry.h"
#include "installer/app/setupstate.h"
#include "installer/app/shortcuts.h"
#include "platform/keystore.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

const std::string kEntryKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendra Zorva Utility";

// User scope in a fresh home (its key store holds every hive), a target folder with a fake
// client.
class RollbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
        home_ = testenv::makeTempDir("home");
        // The home and XDG folders are redirected before InitSetupNames and OpenHive run, so that
        // paths derived from them lie in the temporary home. An inherited XDG_DESKTOP_DIR could
        // still lead elsewhere, hence its removal.
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        unsetenv("XDG_DESKTOP_DIR");
        ASSERT_TRUE(InitSetupNames());
        gOSInfo = OSInfo{2, 11, 0};
        gInstallPath = testenv::makeTempDir("install") + "/Zorva";
        writeFile(gInstallPath + "/ZorvaUtility", "#!/bin/sh\n");
        writeFile(gInstallPath + "/Uninst", "#!/bin/sh\n");
        gUnPackDirPath = testenv::makeTempDir("unpack");
        // The handle stays open for the whole test while the functions under test reach the same
        // store by themselves; the checks see their work through the shared database. In user
        // scope this one handle also serves the keys under Software\Quendra and the protocol's
        // records.
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store_), platform::kKeyStoreOk);
    }
    void TearDown() override {
        store_.close();
        gInstallPath.clear();
        gUnPackDirPath.clear();
    }
    bool hasKey(const std::string& key) { return store_.openKey(key) == platform::kKeyStoreOk; }
    // Any failed query reads as "<absent>", which keeps a missing value apart from one stored as
    // an empty string.
    std::string value(const std::string& key, const std::string& name) {
        std::string text;
        return store_.queryString(key, name, 4096, &text) == platform::kKeyStoreOk ? text
                                                                                   : "<absent>";
    }

    std::string home_;
    platform::KeyStore store_;
};

TEST_F(RollbackTest, RegistryRemovesUserKeyAutostartAndUninstallEntryButNotTheProtocol) {
    const std::string autostart = home_ + "/config/autostart/Quendra Zorva Utility.desktop";
    const std::string otherAutostart = home_ + "/config/autostart/other.desktop";
    writeFile(autostart, "[Desktop Entry]\n");
    writeFile(otherAutostart, "[Desktop Entry]\n");
    // The subkey shows that removal takes the whole tree. The sibling "Other" shows that it stops
    // at ZorvaUtility and leaves the parent Quendra key alone.
    ASSERT_EQ(store_.createKey("Software\\Quendra\\ZorvaUtility\\Layouts\\Wall"), 0);
    ASSERT_EQ(store_.setString("Software\\Quendra\\ZorvaUtility", "Language", "zh"), 0);
    ASSERT_EQ(store_.createKey("Software\\Quendra\\Other"), 0);
    ASSERT_TRUE(WriteUninstallInfo());
    ASSERT_TRUE(WriteUrlProtocolInfo());

    RollbackRegistry();
    EXPECT_FALSE(hasKey("Software\\Quendra\\ZorvaUtility"));
    EXPECT_FALSE(hasKey("Software\\Quendra\\ZorvaUtility\\Layouts\\Wall"));
    EXPECT_FALSE(pathExists(autostart));
    EXPECT_FALSE(hasKey(kEntryKey));
    EXPECT_TRUE(hasKey("Software\\Quendra\\Other"));
    EXPECT_TRUE(pathExists(otherAutostart));
    // Only the product's own entry goes; the parent key, which other programs' entries share, has
    // to stay.
    EXPECT_TRUE(hasKey(platform::kUninstallParentKey));
    EXPECT_TRUE(hasKey("QuendraZorvaUtility\\shell\\open\\command"));

    // Nothing left to remove is no error, and changes nothing.
    RollbackRegistry();
    EXPECT_TRUE(hasKey("Software\\Quendra\\Other"));
    EXPECT_TRUE(hasKey("QuendraZorvaUtility"));
}

TEST_F(RollbackTest, ShortcutsGoInTheirOrderAndTheResultIsTheNetworkLinks) {
    // Every entry the link step wrote, the start-menu folder with a file of the user's, an entry
    // directly in the start menu and the Quick Launch entry go; other desktop files stay.
    const std::string quickLaunch = home_ + "/data/Microsoft/Internet Explorer/Quick Launch";
    fs::create_directories(quickLaunch);
    gOSInfo = OSInfo{2, 10, 0};  // pins where the system has a taskbar of that kind
    ASSERT_TRUE(CreateShortcuts());
    const std::string startMenu = gCommonProgramsPath + "/Quendradorarura";
    writeFile(startMenu + "/notes.txt", "mine");
    writeFile(gCommonDesktopPath + "/other.desktop", "[Desktop Entry]\n");
    const std::vector<std::string> written = {
        gCommonDesktopPath + "/Quendradorarura.desktop",
        startMenu + "/Quendradorarura.desktop",
        startMenu + "/卸载Quendradorarura.desktop",
        quickLaunch + "/Quendra Zorva Utility.desktop",
    };
    // Asserted before the rollback, because the later absence checks would prove nothing if a link
    // had never been written.
    for (const std::string& path : written) {
        ASSERT_TRUE(pathExists(path)) << path;
    }
    // No network link was ever made: false, and the rest is gone all the same.
    EXPECT_FALSE(RollbackShortcuts());
    for (const std::string& path : written) {
        EXPECT_FALSE(pathExists(path)) << path;
    }
    // The folder is removed with its contents, so notes.txt goes too, although the installer did
    // not write it.
    EXPECT_FALSE(pathExists(startMenu));
    EXPECT_TRUE(pathExists(gCommonDesktopPath + "/other.desktop"));

    // A second run finds nothing, and a network link present is removed with true.
    const std::string network =
        home_ + "/data/Microsoft/Windows/Network Shortcuts/Quendra Zorva Utility.desktop";
    // The first run returned false although it removed four entries. Here the network link alone
    // turns the result to true.
    writeFile(network, "[Desktop Entry]\n");
    writeFile(gCommonStartMenuPath + "/Quendradorarura.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(RollbackShortcuts());
    EXPECT_FALSE(pathExists(network));
    EXPECT_FALSE(pathExists(gCommonStartMenuPath + "/Quendradorarura.desktop"));
}

TEST_F(RollbackTest, UninstallSnapshotPutsTheEarlierEntryBack) {
    struct Case {
        const char* name;
        bool entry;  // an earlier entry exists
    };
    for (const Case& c : {Case{"no earlier entry", false}, Case{"earlier entry", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one fixture and store, so each starts by clearing the entry. The result
        // is ignored, as the key may not exist.
        store_.deleteTree(kEntryKey);
        if (c.entry) {
            ASSERT_EQ(store_.createKey(kEntryKey), 0);
            ASSERT_EQ(store_.setString(kEntryKey, "DisplayVersion", "1.0.0.7"), 0);
            ASSERT_EQ(store_.setString(kEntryKey, "InstallLocation", "/old/place"), 0);
            // WriteUninstallInfo replaces this number with a string, so the restore has to bring
            // back the type as well as the value.
            ASSERT_EQ(store_.setDword(kEntryKey, "Publisher", 7), 0);  // of another type
            ASSERT_EQ(store_.setString(kEntryKey, "Comments", "kept"), 0);
        }
        // Has to be taken before the write, while the earlier values are still there. keyPresent
        // records whether the restore should end with a key at all.
        const UninstallSnapshot snapshot = TakeUninstallSnapshot();
        EXPECT_EQ(snapshot.keyPresent, c.entry);
        ASSERT_TRUE(WriteUninstallInfo());
        // Confirms that the earlier values really were overwritten, so the checks after the
        // restore mean something.
        EXPECT_EQ(value(kEntryKey, "InstallLocation"), gInstallPath);

        RestoreUninstallSnapshot(snapshot);
        // Without an earlier entry the restore deletes the key itself, not just the values in it.
        if (!c.entry) {
            EXPECT_FALSE(hasKey(kEntryKey));
            continue;
        }
        EXPECT_EQ(value(kEntryKey, "DisplayVersion"), "1.0.0.7");
        EXPECT_EQ(value(kEntryKey, "InstallLocation"), "/old/place");
        EXPECT_EQ(value(kEntryKey, "Comments"), "kept");
        uint32_t publisher = 0;
        EXPECT_EQ(store_.queryDword(kEntryKey, "Publisher", &publisher), 0);
        EXPECT_EQ(publisher, 7u);
        // Of the seven values the step writes, three existed before and are checked above. These
        // four were new, so the restore has to delete them and not merely blank them.
        for (const char* absent :
             {"DisplayIcon", "DisplayName", "UninstallString", "URLInfoAbout"}) {
            EXPECT_EQ(value(kEntryKey, absent), "<absent>") << absent;
        }
    }
}

}  // namespace
