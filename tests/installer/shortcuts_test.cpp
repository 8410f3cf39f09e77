#include "installer/app/shortcuts.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/rollback.h"
#include "installer/app/setupstate.h"
#include "isolation.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The entries as the desktop's tools see them: desktop-file-validate, and gio launch starting a
// fake client that records its arguments and working folder.

namespace fs = std::filesystem;

namespace {

using testenv::pathExists;
using testenv::writeFile;

std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fake program that records "<argument count>\n<working folder>\n" beside itself.
void writeFakeProgram(const std::string& path) {
    writeFile(path,
              "#!/bin/sh\nout=\"$0.record\"\n{ echo \"$#\"; pwd; } > \"$out.part\" && "
              "mv \"$out.part\" \"$out\"\n");
    chmod(path.c_str(), 0755);
}

std::string waitForRecord(const std::string& path) {
    for (int i = 0; i < 1000 && !pathExists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testenv::readFile(path);
}

// User scope in a fresh home without a desktop or applications folder; a target folder with
// blanks, "$" and a double quote holding a fake client and uninstaller.
class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
        home_ = testenv::makeTempDir("home");
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        unsetenv("XDG_DESKTOP_DIR");
        ASSERT_TRUE(InitSetupNames());
        gOSInfo = OSInfo{2, 11, 0};
        gInstallPath = testenv::makeTempDir("install") + "/Zorva $HOME \"q\" x";
        writeFakeProgram(gInstallPath + "/ZorvaUtility");
        writeFakeProgram(gInstallPath + "/Uninst");
        gUnPackDirPath = testenv::makeTempDir("unpack");
        appData_ = home_ + "/data";
    }
    void TearDown() override {
        gProgress.setObserver(nullptr);
        gInstallPath.clear();
        gUnPackDirPath.clear();
    }
    std::string startMenu() const { return gCommonProgramsPath + "/Quendradorarura"; }
    std::vector<int> runWithProgress(bool* result) {
        std::vector<int> percents;
        gProgress.setObserver([&](const ProgressRecord& r) { percents.push_back(r.percent); });
        *result = CreateShortcuts();
        gProgress.setObserver(nullptr);
        return percents;
    }
    std::string home_;
    std::string appData_;
};

TEST_F(ShortcutsTest, FreshHomeGetsEveryEntryAndTheyStartTheClient) {
    // Both folders are made; each entry validates; the desktop and program entries start the
    // client with no argument in gInstallPath; the uninstall entry targets "Uninst"; without a
    // pin (version 11) the percent goes 56, 60, 63.
    ASSERT_FALSE(pathExists(gCommonDesktopPath));
    ASSERT_FALSE(pathExists(gCommonProgramsPath));
    bool ok = false;
    EXPECT_EQ(runWithProgress(&ok), (std::vector<int>{56, 60, 63}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(gProgress.read().text, "创建开始菜单完成！");
    const std::string desktopEntry = gCommonDesktopPath + "/Quendradorarura.desktop";
    const std::string programEntry = startMenu() + "/Quendradorarura.desktop";
    const std::string uninstallEntry = startMenu() + "/卸载Quendradorarura.desktop";
    for (const std::string& entry : {desktopEntry, programEntry, uninstallEntry}) {
        const testenv::ProcessResult r = testenv::runProcess({"desktop-file-validate", entry});
        EXPECT_EQ(r.exitCode, 0) << entry << "\n" << r.out << testenv::readFile(entry);
    }
    struct stat st {};
    ASSERT_EQ(stat(desktopEntry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(testenv::readFile(desktopEntry).find("Comment=Quendradorarura\n"), std::string::npos);
    EXPECT_EQ(testenv::readFile(programEntry).find("Comment="), std::string::npos);
    for (const std::string& entry : {desktopEntry, programEntry}) {
        const std::string record = gInstallPath + "/ZorvaUtility.record";
        fs::remove(record);
        const testenv::ProcessResult r = testenv::runProcess({"gio", "launch", entry});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(waitForRecord(record), "0\n" + gInstallPath + "\n") << entry;
    }
    const testenv::ProcessResult r = testenv::runProcess({"gio", "launch", uninstallEntry});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(waitForRecord(gInstallPath + "/Uninst.record"), "0\n" + gInstallPath + "\n");
}

TEST_F(ShortcutsTest, ExistingStartMenuFolderEndsWithExactlyTheTwoEntries) {
    // Extra files of an earlier start-menu folder go with it.
    writeFile(startMenu() + "/old.desktop", "[Desktop Entry]\n");
    writeFile(startMenu() + "/notes.txt", "x");
    EXPECT_TRUE(CreateShortcuts());
    EXPECT_EQ(listFolder(startMenu()),
              (std::vector<std::string>{"Quendradorarura.desktop", "卸载Quendradorarura.desktop"}));
}

TEST_F(ShortcutsTest, PinQuickLaunchOrNeither) {
    // Up to version 10: with the pinned-items folder the pin is true and leaves no entry in the
    // temporary folder; with only Quick Launch its entry is written; with neither the step is
    // false although every other entry exists. The percent then passes 57.
    gOSInfo = OSInfo{2, 8, 7601};
    const std::string quickLaunch = appData_ + "/Microsoft/Internet Explorer/Quick Launch";
    const std::string pinned = quickLaunch + "/User Pinned/TaskBar";

    bool ok = false;
    EXPECT_EQ(runWithProgress(&ok), (std::vector<int>{56, 57, 60, 63}));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(pathExists(gCommonDesktopPath + "/Quendradorarura.desktop"));
    EXPECT_TRUE(pathExists(startMenu() + "/Quendradorarura.desktop"));
    EXPECT_TRUE(pathExists(startMenu() + "/卸载Quendradorarura.desktop"));
    EXPECT_FALSE(UnpinFromTaskbar(gInstallPath + "/ZorvaUtility"));

    fs::create_directories(quickLaunch);
    EXPECT_TRUE(CreateShortcuts());
    EXPECT_TRUE(pathExists(quickLaunch + "/Quendra Zorva Utility.desktop"));
    EXPECT_TRUE(UnpinFromTaskbar(gInstallPath + "/ZorvaUtility"));
    EXPECT_FALSE(pathExists(quickLaunch + "/Quendra Zorva Utility.desktop"));

    fs::create_directories(pinned);
    EXPECT_TRUE(CreateShortcuts());
    EXPECT_FALSE(pathExists(quickLaunch + "/Quendra Zorva Utility.desktop"));
    EXPECT_TRUE(fs::is_empty(gUnPackDirPath));
    EXPECT_TRUE(UnpinFromTaskbar(gInstallPath + "/ZorvaUtility"));
    EXPECT_TRUE(fs::is_empty(gUnPackDirPath));
}

TEST_F(ShortcutsTest, DeletingLinks) {
    // The network shortcut is removed when present, false when absent; DeleteLinkFile likewise.
    const std::string network =
        appData_ + "/Microsoft/Windows/Network Shortcuts/Quendra Zorva Utility.desktop";
    EXPECT_FALSE(DeleteNetworkShortcut());
    writeFile(network, "[Desktop Entry]\n");
    EXPECT_TRUE(DeleteNetworkShortcut());
    EXPECT_FALSE(pathExists(network));
    EXPECT_FALSE(DeleteLinkFile(network));
    EXPECT_FALSE(DeleteLinkFile(""));
}

TEST(ShortcutsSystemScopeTest, MachineMenuAndTheInvokingUsersDesktop) {
    // As root for the user that sudo names, in namespaces of its own (tmpfs over /opt,
    // /usr/local/share and /var/lib): the start-menu folder and its two entries go into the
    // machine's applications folder as root's; the desktop entry goes into the invoking user's
    // desktop as that user's; every entry validates. Root's own desktop gets nothing, and the
    // rollback takes it all away again.
    if (geteuid() != 0) {
        GTEST_SKIP() << "system scope needs root";
    }
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    for (const char* folder : {"/opt", "/usr/local/share"}) {
        ASSERT_EQ(mount("tmpfs", folder, "tmpfs", 0, "mode=0755"), 0) << folder << strerror(errno);
    }
    char pattern[] = "/tmp/zorvasudoXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = std::string(pattern) + "/nobody";
    ASSERT_NO_FATAL_FAILURE(isolation::giveNobodyAHome(home));
    const std::string rootDesktop = std::string(getenv("HOME")) + "/Desktop";
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("PKEXEC_UID");
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    setenv("SUDO_USER", "nobody", 1);
    InitInstallScope(0);
    ASSERT_TRUE(InitSetupNames());
    EXPECT_EQ(gCommonProgramsPath, "/usr/local/share/applications");
    EXPECT_EQ(gCommonDesktopPath, home + "/Desktop");
    gOSInfo = OSInfo{2, 11, 0};
    gInstallPath = "/opt/Quendra/ZorvaUtility";
    writeFakeProgram(gInstallPath + "/ZorvaUtility");
    writeFakeProgram(gInstallPath + "/Uninst");
    gUnPackDirPath = testenv::makeTempDir("unpack");

    ASSERT_TRUE(CreateShortcuts());
    const std::string startMenu = "/usr/local/share/applications/Quendradorarura";
    EXPECT_EQ(listFolder(startMenu),
              (std::vector<std::string>{"Quendradorarura.desktop", "卸载Quendradorarura.desktop"}));
    const struct {
        std::string path;
        uid_t owner;
        mode_t mode;
    } entries[] = {{startMenu + "/Quendradorarura.desktop", 0, 0644},
                   {startMenu + "/卸载Quendradorarura.desktop", 0, 0644},
                   {home + "/Desktop/Quendradorarura.desktop", 65534, 0755}};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.path);
        struct stat st {};
        ASSERT_EQ(stat(entry.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, entry.owner);
        EXPECT_EQ(st.st_mode & 07777, entry.mode);
        const testenv::ProcessResult r = testenv::runProcess({"desktop-file-validate", entry.path});
        EXPECT_EQ(r.exitCode, 0) << r.out << testenv::readFile(entry.path);
        EXPECT_NE(testenv::readFile(entry.path).find("Path=/opt/Quendra/ZorvaUtility\n"),
                  std::string::npos);
    }
    struct stat st {};
    ASSERT_EQ(stat((home + "/Desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_FALSE(pathExists(rootDesktop + "/Quendradorarura.desktop"));

    RollbackShortcuts();
    EXPECT_FALSE(pathExists(startMenu));
    EXPECT_FALSE(pathExists(home + "/Desktop/Quendradorarura.desktop"));
    gInstallPath.clear();
    gUnPackDirPath.clear();
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    unsetenv("SUDO_USER");
    InitInstallScope(geteuid());
    umount("/etc/passwd");
    umount("/usr/local/share");
    umount("/opt");
}

}  // namespace
