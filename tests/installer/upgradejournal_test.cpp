/*
 * Runs the installer's copy and shortcut steps twice over one target to check what the global
 * upgrade journal keeps of the first run. The fixture points the global paths at temporary folders
 * and installs once with no journal begun. The main test then changes the build, calls begin(),
 * repeats the steps, sorts the entries into replaced and added paths, and checks that commit()
 * removes the backups. A second test repeats the copy without begin() and expects no entries and
 * no backup folders.
 */
#include "installer/app/upgradejournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/programfiles.h"
#include "installer/app/setupstate.h"
#include "installer/app/shortcuts.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

// An earlier installation (program files, a link where a folder now comes, entries and the
// start-menu folder), then an upgrade with a changed build.
class UpgradeJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
        const std::string home = testenv::makeTempDir("home");
        // These must point into the temporary home before any step runs, or shortcuts could land
        // in the real one.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ASSERT_TRUE(InitSetupNames());
        gOSInfo = OSInfo{2, 11, 0};
        gUnPackDirPath = testenv::makeTempDir("unpacked");
        gInstallPath = testenv::makeTempDir("target") + "/Zorva";
        build_ = gUnPackDirPath + "/SetupFiles/App/win7+_x64";
        writeFile(build_ + "/ZorvaUtility", "client 1");
        writeFile(build_ + "/lib/libold.so", "old library");
        writeFile(gUnPackDirPath + "/SetupFiles/Uninst/Uninst", "uninstaller 1");
        ASSERT_TRUE(CopyAppFiles());
        // Made after the first copy because the install folder must already exist. A copy that
        // followed the link would write under /etc.
        fs::create_symlink("/etc", gInstallPath + "/plugins");  // a link where a folder comes
        ASSERT_TRUE(CreateShortcuts());
        writeFile(gCommonProgramsPath + "/Quendradorarura/extra.txt", "mine");
    }
    void TearDown() override {
        // The journal outlives the fixture, so a test stopped by a failed ASSERT after begin()
        // would otherwise pass its entries on.
        gUpgradeJournal.commit();
        gInstallPath.clear();
        gUnPackDirPath.clear();
    }
    std::string build_;
};

TEST_F(UpgradeJournalTest, ReplacedPathsSitInBackupsAndAddedOnesAreRecorded) {
    // Every file, link and folder the upgrade replaces is in a backup with its earlier content;
    // every new one is in the journal; a successful install deletes the backups.
    writeFile(build_ + "/ZorvaUtility", "client 2");
    // The first build had no plugins folder, so this path runs straight into the link: plugins is
    // replaced, while platforms and the file below it are added.
    writeFile(build_ + "/plugins/platforms/libqxcb.so", "plugin");
    writeFile(build_ + "/new.dat", "new");
    writeFile(gUnPackDirPath + "/SetupFiles/Uninst/Uninst", "uninstaller 2");
    gUpgradeJournal.begin();
    ASSERT_TRUE(CopyAppFiles());
    ASSERT_TRUE(CreateShortcuts());

    std::map<std::string, std::string> replaced;
    std::vector<std::string> added;
    for (const JournalEntry& e : gUpgradeJournal.entries()) {
        if (e.kind == JournalEntry::Kind::Replaced) {
            replaced[e.path] = e.backup;
        } else {
            added.push_back(e.path);
        }
    }
    const std::string desktop = gCommonDesktopPath + "/Quendradorarura.desktop";
    const std::string startMenu = gCommonProgramsPath + "/Quendradorarura";
    for (const std::string& path : {gInstallPath + "/ZorvaUtility", gInstallPath + "/Uninst",
                                    gInstallPath + "/plugins", desktop, startMenu}) {
        // ASSERT rather than EXPECT, since replaced[path] would insert an empty backup for a
        // missing path.
        ASSERT_EQ(replaced.count(path), 1u) << path;
        const std::string backup = replaced[path];
        // A backup keeps its name inside an extra folder beside the original: Zorva/Uninst goes to
        // Zorva/<folder>/Uninst.
        EXPECT_EQ(fs::path(backup).parent_path().parent_path(), fs::path(path).parent_path());
        EXPECT_EQ(fs::path(backup).filename(), fs::path(path).filename());
    }
    EXPECT_EQ(testenv::readFile(replaced[gInstallPath + "/ZorvaUtility"]), "client 1");
    EXPECT_EQ(testenv::readFile(replaced[gInstallPath + "/Uninst"]), "uninstaller 1");
    // Reading the link target shows that the link itself was kept, not a copy of what it points
    // to.
    EXPECT_EQ(fs::read_symlink(replaced[gInstallPath + "/plugins"]), "/etc");
    EXPECT_EQ(testenv::readFile(replaced[startMenu] + "/extra.txt"), "mine");
    EXPECT_NE(testenv::readFile(replaced[desktop]).find("Name=Quendradorarura"), std::string::npos);
    // The unchanged library was copied again: replaced as well, not added.
    EXPECT_EQ(replaced.count(gInstallPath + "/lib/libold.so"), 1u);
    // binary_search below needs sorted input.
    std::sort(added.begin(), added.end());
    // The start-menu entries count as added although the first install made them too, because
    // their whole folder went to the backup.
    for (const std::string& path :
         {gInstallPath + "/new.dat", gInstallPath + "/plugins/platforms",
          gInstallPath + "/plugins/platforms/libqxcb.so", startMenu + "/Quendradorarura.desktop",
          startMenu + "/卸载Quendradorarura.desktop"}) {
        EXPECT_TRUE(std::binary_search(added.begin(), added.end(), path)) << path;
    }
    // The upgraded installation is in place.
    EXPECT_EQ(testenv::readFile(gInstallPath + "/ZorvaUtility"), "client 2");
    EXPECT_EQ(testenv::readFile(gInstallPath + "/plugins/platforms/libqxcb.so"), "plugin");
    EXPECT_FALSE(fs::exists(startMenu + "/extra.txt"));

    // Collects the folder around each backup, so the check after commit() also catches an emptied
    // folder left behind.
    std::vector<std::string> backups;
    for (const auto& r : replaced) {
        backups.push_back(fs::path(r.second).parent_path());
    }
    EXPECT_TRUE(gUpgradeJournal.commit());
    for (const std::string& folder : backups) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(gUpgradeJournal.entries().empty());
}

TEST_F(UpgradeJournalTest, OutsideAnUpgradeNothingIsKept) {
    // Without begin() the steps replace in place and the journal stays empty.
    writeFile(build_ + "/ZorvaUtility", "client 2");
    ASSERT_TRUE(CopyAppFiles());
    EXPECT_TRUE(gUpgradeJournal.entries().empty());
    EXPECT_FALSE(gUpgradeJournal.active());
    for (const auto& e : fs::directory_iterator(gInstallPath)) {
        // rfind with position 0 matches only at the start of the name, so npos means the name
        // lacks this prefix.
        EXPECT_EQ(e.path().filename().string().rfind(".Quendra_Zorva_BACKUP", 0),
                  std::string::npos);
    }
}

}  // namespace
