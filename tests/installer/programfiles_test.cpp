#include "installer/app/programfiles.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/payload.h"
#include "installer/app/setupstate.h"
#include "isolation.h"
#include "platform/keystore.h"
#include "platform/servicemanager.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

// An unpacked payload with all three builds' folders and the uninstaller, and the globals the
// step reads, restored afterwards.
class ProgramFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedInfo_ = gOSInfo;
        gUnPackDirPath = testenv::makeTempDir("unpacked");
        for (const char* build : {"win7+_x64", "win7+_x86"}) {
            const std::string dir = gUnPackDirPath + "/SetupFiles/App/" + build;
            writeFile(dir + "/ZorvaUtility", std::string("client ") + build);
            writeFile(dir + "/platforms/libqxcb.so", std::string("plugin ") + build);
        }
        writeFile(gUnPackDirPath + "/SetupFiles/Uninst/Uninst", "uninstaller");
        chmod((gUnPackDirPath + "/SetupFiles/App/win7+_x64/ZorvaUtility").c_str(), 0755);
        gInstallPath = testenv::makeTempDir("target") + "/one/two/three";
        gOSInfo = OSInfo{2, 10, 19045};
    }
    void TearDown() override {
        gOSInfo = savedInfo_;
        gUnPackDirPath.clear();
        gInstallPath.clear();
    }
    OSInfo savedInfo_;
};

TEST_F(ProgramFilesTest, BuildChoiceFollowsTheTable) {
    // Version 5 or lower takes "xp", architecture 0 the 32-bit build, any other the 64-bit one,
    // and Windows 7 build 7600 the 32-bit build whatever the architecture.
    struct Case {
        OSInfo info;
        const char* build;
    };
    const std::vector<Case> cases = {
        {{2, 5, 0}, "xp"},           {{0, 3, 0}, "xp"},           {{0, 6, 0}, "win7+_x86"},
        {{0, 11, 0}, "win7+_x86"},   {{1, 7, 0}, "win7+_x64"},    {{2, 11, 0}, "win7+_x64"},
        {{3, 12, 0}, "win7+_x64"},   {{2, 8, 7600}, "win7+_x86"}, {{3, 8, 7600}, "win7+_x86"},
        {{2, 8, 7601}, "win7+_x64"}, {{2, 9, 7600}, "win7+_x64"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ChooseClientBuild(c.info), c.build)
            << c.info.arch << "/" << c.info.osVersion << "/" << c.info.build;
    }
}

TEST_F(ProgramFilesTest, CopiesTheChosenBuildAndTheUninstallerIntoANewDeepTarget) {
    // The missing target is made three levels deep; the 32-bit build lands there (Windows 7
    // build 7600 on x64) with the uninstaller, modes kept, and the percent ends at 25.
    gOSInfo = OSInfo{2, 8, 7600};
    SetProgress(0, "");
    ASSERT_TRUE(CopyAppFiles());
    EXPECT_EQ(testenv::readFile(gInstallPath + "/ZorvaUtility"), "client win7+_x86");
    EXPECT_EQ(testenv::readFile(gInstallPath + "/platforms/libqxcb.so"), "plugin win7+_x86");
    EXPECT_EQ(testenv::readFile(gInstallPath + "/Uninst"), "uninstaller");
    const ProgressRecord record = gProgress.read();
    EXPECT_EQ(record.percent, 25);
    EXPECT_EQ(record.text, "正在安装…");
    gOSInfo = OSInfo{2, 10, 0};
    ASSERT_TRUE(CopyAppFiles());
    EXPECT_EQ(testenv::readFile(gInstallPath + "/ZorvaUtility"), "client win7+_x64");
    struct stat st {};
    ASSERT_EQ(stat((gInstallPath + "/ZorvaUtility").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ProgramFilesTest, MergesIntoAnExistingTargetKeepingOtherFiles) {
    // Same names are replaced (a link at such a name is replaced, not written through), other
    // files stay.
    fs::create_directories(gInstallPath + "/platforms");
    writeFile(gInstallPath + "/extra.txt", "mine");
    writeFile(gInstallPath + "/platforms/old.so", "old");
    const std::string outside = testenv::makeTempDir("outside") + "/victim";
    writeFile(outside, "outside");
    fs::create_symlink(outside, gInstallPath + "/Uninst");
    ASSERT_TRUE(CopyAppFiles());
    EXPECT_EQ(testenv::readFile(gInstallPath + "/extra.txt"), "mine");
    EXPECT_EQ(testenv::readFile(gInstallPath + "/platforms/old.so"), "old");
    EXPECT_EQ(testenv::readFile(gInstallPath + "/platforms/libqxcb.so"), "plugin win7+_x64");
    EXPECT_FALSE(fs::is_symlink(gInstallPath + "/Uninst"));
    EXPECT_EQ(testenv::readFile(gInstallPath + "/Uninst"), "uninstaller");
    EXPECT_EQ(testenv::readFile(outside), "outside");
}

TEST_F(ProgramFilesTest, MissingBuildOrUninstallerFails) {
    // "xp" is not in the payload: nothing is copied. Without the uninstaller folder the build is
    // copied and the percent stops at 23.
    gOSInfo = OSInfo{0, 5, 2600};
    EXPECT_FALSE(CopyAppFiles());
    EXPECT_FALSE(pathExists(gInstallPath + "/ZorvaUtility"));
    gOSInfo = OSInfo{2, 10, 0};
    fs::remove_all(gUnPackDirPath + "/SetupFiles/Uninst");
    SetProgress(0, "");
    EXPECT_FALSE(CopyAppFiles());
    EXPECT_TRUE(pathExists(gInstallPath + "/ZorvaUtility"));
    EXPECT_EQ(gProgress.read().percent, 23);
}

TEST(ShellCopyFilesTest, LinksAreCopiedAsLinksAndSourcesAsGiven) {
    // A link in the source stays a link to the same target; a source without "/*" copies the
    // file or folder itself; a missing destination folder fails.
    const std::string src = testenv::makeTempDir("copysrc");
    const std::string dst = testenv::makeTempDir("copydst");
    writeFile(src + "/dir/file", "f");
    fs::create_symlink("/etc/hostname", src + "/dir/link");
    EXPECT_TRUE(ShellCopyFiles(src + "/dir", dst));
    EXPECT_EQ(testenv::readFile(dst + "/dir/file"), "f");
    EXPECT_TRUE(fs::is_symlink(dst + "/dir/link"));
    EXPECT_EQ(fs::read_symlink(dst + "/dir/link"), "/etc/hostname");
    EXPECT_TRUE(ShellCopyFiles(src + "/dir/file", dst));
    EXPECT_EQ(testenv::readFile(dst + "/file"), "f");
    EXPECT_FALSE(ShellCopyFiles(src + "/dir/file", dst + "/missing"));
    EXPECT_FALSE(ShellCopyFiles(src + "/nothing/*", dst));
    EXPECT_FALSE(ShellCopyFiles("", dst));
}

TEST(CreateFolderTreeTest, MakesParentsAndRefusesAnExistingFolder) {
    // A deep folder is made with its parents; an existing one, a file or an empty path is false.
    const std::string base = testenv::makeTempDir("tree");
    EXPECT_TRUE(CreateFolderTree(base + "/a/b/c"));
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c"));
    EXPECT_FALSE(CreateFolderTree(base + "/a/b/c"));
    EXPECT_FALSE(CreateFolderTree(base));
    writeFile(base + "/file", "x");
    EXPECT_FALSE(CreateFolderTree(base + "/file"));
    EXPECT_FALSE(CreateFolderTree(base + "/file/sub"));
    EXPECT_FALSE(CreateFolderTree(""));
}

// A service manager that answers from a table and records the calls.
class FakeManager : public platform::ServiceManager {
public:
    int create = platform::kServiceOk;
    int open = platform::kServiceOk;
    int start = platform::kServiceOk;
    std::vector<std::string> calls;
    platform::ServiceConfig changed;
    int createService(const platform::ServiceConfig& c) override {
        calls.push_back("create " + c.name);
        return create;
    }
    int openService(const std::string& name) override {
        calls.push_back("open " + name);
        return open;
    }
    int changeServiceConfig(const platform::ServiceConfig& c) override {
        calls.push_back("change " + c.name);
        changed = c;
        return platform::kServiceFailed;  // not examined
    }
    int startService(const std::string& name) override {
        calls.push_back("start " + name);
        return start;
    }
};

TEST(NpfServiceTest, CreateReconfigureAndStartOverAFakeManager) {
    // Fresh: created and started. Present: opened, reconfigured and started. Already running:
    // true. Other failures, or no manager: false.
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        int create, open, start;
        bool result;
        V calls;
    };
    const int ok = platform::kServiceOk;
    const std::vector<Case> cases = {
        {"fresh", ok, ok, ok, true, V{"create NPF", "start NPF"}},
        {"exists", platform::kServiceExists, ok, ok, true,
         V{"create NPF", "open NPF", "change NPF", "start NPF"}},
        {"running", platform::kServiceExists, ok, platform::kServiceAlreadyRunning, true,
         V{"create NPF", "open NPF", "change NPF", "start NPF"}},
        {"create fails", platform::kServiceFailed, ok, ok, false, V{"create NPF"}},
        {"open fails", platform::kServiceExists, platform::kServiceFailed, ok, false,
         V{"create NPF", "open NPF"}},
        {"start fails", ok, ok, platform::kServiceFailed, false, V{"create NPF", "start NPF"}},
    };
    for (const Case& c : cases) {
        FakeManager manager;
        manager.create = c.create;
        manager.open = c.open;
        manager.start = c.start;
        EXPECT_EQ(InstallNpfServiceWith(&manager), c.result) << c.name;
        EXPECT_EQ(manager.calls, c.calls) << c.name;
        if (c.calls.size() > 2) {
            EXPECT_EQ(manager.changed.displayName, "Netgroup Packet Filter Driver");
            EXPECT_EQ(manager.changed.type, 1u);
            EXPECT_EQ(manager.changed.startType, 2u);
            EXPECT_EQ(manager.changed.errorControl, 1u);
            EXPECT_EQ(manager.changed.imagePath, "system32\\drivers\\npf.sys");
        }
    }
    EXPECT_FALSE(InstallNpfServiceWith(nullptr));
}

TEST(NpfServiceTest, RecordsInTheMachineHiveAndReadOnlyStore) {
    // As root: the records land in the machine store with the table's values and the running
    // flag; an existing record of other values is reconfigured; with the store on a read-only
    // mount the service fails while InstallDriver still succeeds.
    if (geteuid() != 0) {
        GTEST_SKIP() << "the machine store of a root run lies in /var/lib";
    }
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    InitInstallScope(0);
    {
        platform::KeyStore store;
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), platform::kKeyStoreOk);
        ASSERT_EQ(store.createKey("Services\\NPF"), platform::kKeyStoreOk);
        ASSERT_EQ(store.setDword("Services\\NPF", "Start", 4), platform::kKeyStoreOk);
        ASSERT_EQ(store.setString("Services\\NPF", "ImagePath", "elsewhere"),
                  platform::kKeyStoreOk);
    }
    EXPECT_TRUE(InstallNpfService());
    EXPECT_TRUE(InstallNpfService());  // now running
    {
        platform::KeyStore store;
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), platform::kKeyStoreOk);
        std::string text;
        uint32_t number = 0;
        EXPECT_EQ(store.queryString("Services\\NPF", "DisplayName", 260, &text), 0);
        EXPECT_EQ(text, "Netgroup Packet Filter Driver");
        EXPECT_EQ(store.queryString("Services\\NPF", "ImagePath", 260, &text), 0);
        EXPECT_EQ(text, "system32\\drivers\\npf.sys");
        const std::map<std::string, uint32_t> dwords = {
            {"Type", 1}, {"Start", 2}, {"ErrorControl", 1}, {"Running", 1}};
        for (const auto& d : dwords) {
            EXPECT_EQ(store.queryDword("Services\\NPF", d.first, &number), 0) << d.first;
            EXPECT_EQ(number, d.second) << d.first;
        }
        ASSERT_EQ(store.deleteTree("Services\\NPF"), platform::kKeyStoreOk);
    }
    const std::string folder = fs::path(HivePath(Hive::LocalMachine)).parent_path();
    ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << strerror(errno);
    EXPECT_FALSE(InstallNpfService());
    EXPECT_TRUE(InstallDriver());
    umount(folder.c_str());
}

}  // namespace
