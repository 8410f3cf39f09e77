#include "installer/app/installscope.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "installer/app/precheck.h"
#include "installer/app/rollback.h"
#include "isolation.h"
#include "platform/keystore.h"
#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

// Sets the invoking-user variables for one test and restores the scope afterwards.
class ScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = testenv::homeDir();
        desktop_ = home_ + "/MyDesk";
        setenv("XDG_DESKTOP_DIR", desktop_.c_str(), 1);
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
    }
    void TearDown() override {
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
        InitInstallScope(geteuid());
    }
    static std::string env(const char* name) { return getenv(name); }
    std::string home_;
    std::string desktop_;
};

TEST_F(ScopeTest, UserScopeKeepsEverythingUnderTheHome) {
    InitInstallScope(1000);
    EXPECT_EQ(GetInstallScope(), InstallScope::User);
    ScopeFolders f;
    ASSERT_TRUE(GetScopeFolders(&f));
    EXPECT_EQ(f.programFiles, home_ + "/.local/opt");
    EXPECT_EQ(f.programs, env("XDG_DATA_HOME") + "/applications");
    EXPECT_EQ(f.startMenu, f.programs);
    EXPECT_EQ(f.desktop, desktop_);
    EXPECT_EQ(f.appData, env("XDG_DATA_HOME"));
    const std::string store = env("XDG_CONFIG_HOME") + "/Quendra/keystore.db";
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine, Hive::ClassesRoot}) {
        EXPECT_EQ(HivePath(hive), store);
        EXPECT_EQ(HiveMode(hive), 0600u);
        EXPECT_FALSE(HiveIsInUserHome(hive));
    }
    // A SUDO_UID means nothing to a user-scope install.
    setenv("SUDO_UID", "65534", 1);
    InvokingUser user;
    ASSERT_TRUE(GetInvokingUser(&user));
    EXPECT_EQ(user.uid, getuid());
    EXPECT_EQ(user.home, home_);

    InitSetupNames();
    GetProgramFilesDir();
    EXPECT_EQ(gProgramFilesPath, home_ + "/.local/opt");
    EXPECT_EQ(gCommonProgramsPath, f.programs);
    EXPECT_EQ(gCommonStartMenuPath, f.programs);
    EXPECT_EQ(gCommonDesktopPath, desktop_);
    EXPECT_EQ(gExeName, "ZorvaUtility");
    EXPECT_EQ(gDisplayName, "Quendradorarura");
    EXPECT_EQ(gUninstallLinkName, "卸载Quendradorarura");
    EXPECT_EQ(gUninstallKeyName, "Quendra Zorva Utility");
}

TEST_F(ScopeTest, SystemScopeOfARootLogin) {
    InitInstallScope(0);
    EXPECT_EQ(GetInstallScope(), InstallScope::System);
    ScopeFolders f;
    ASSERT_TRUE(GetScopeFolders(&f));
    EXPECT_EQ(f.programFiles, "/opt");
    EXPECT_EQ(f.programs, "/usr/local/share/applications");
    EXPECT_EQ(f.startMenu, "/usr/local/share/applications");
    EXPECT_EQ(f.desktop, desktop_);
    EXPECT_EQ(f.appData, env("XDG_DATA_HOME"));
    EXPECT_EQ(HivePath(Hive::CurrentUser), env("XDG_CONFIG_HOME") + "/Quendra/keystore.db");
    EXPECT_EQ(HiveMode(Hive::CurrentUser), 0600u);
    for (Hive hive : {Hive::LocalMachine, Hive::ClassesRoot}) {
        EXPECT_EQ(HivePath(hive), "/var/lib/Quendra/keystore.db");
        EXPECT_EQ(HiveMode(hive), 0644u);
    }
}

TEST_F(ScopeTest, SystemScopeForTheInvokingUser) {
    if (geteuid() == 65534) {
        GTEST_SKIP() << "the invoking account of this test is this process's own";
    }
    passwd* nobody = getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    const std::string nobodyHome = nobody->pw_dir;
    InitInstallScope(0);
    // SUDO_UID first, then PKEXEC_UID; a value that is not a plain number is ignored.
    const struct {
        const char* sudo;
        const char* pkexec;
        uid_t uid;
    } cases[] = {{"65534", nullptr, 65534}, {nullptr, "65534", 65534}, {"65534", "0", 65534},
                 {"12abc", "65534", 65534}, {"-1", nullptr, getuid()}, {"", nullptr, getuid()}};
    for (const auto& c : cases) {
        c.sudo ? setenv("SUDO_UID", c.sudo, 1) : unsetenv("SUDO_UID");
        c.pkexec ? setenv("PKEXEC_UID", c.pkexec, 1) : unsetenv("PKEXEC_UID");
        InvokingUser user;
        ASSERT_TRUE(GetInvokingUser(&user));
        EXPECT_EQ(user.uid, c.uid) << (c.sudo ? c.sudo : "-") << " " << (c.pkexec ? c.pkexec : "-");
    }
    setenv("SUDO_UID", "65534", 1);
    unsetenv("PKEXEC_UID");
    InvokingUser user;
    ASSERT_TRUE(GetInvokingUser(&user));
    EXPECT_EQ(user.home, nobodyHome);
    EXPECT_EQ(user.gid, nobody->pw_gid);
    ScopeFolders f;
    ASSERT_TRUE(GetScopeFolders(&f));
    EXPECT_EQ(f.programFiles, "/opt");
    EXPECT_EQ(f.desktop, nobodyHome + "/Desktop");
    EXPECT_EQ(f.appData, nobodyHome + "/.local/share");
    EXPECT_EQ(HivePath(Hive::CurrentUser), nobodyHome + "/.config/Quendra/keystore.db");
    EXPECT_EQ(HivePath(Hive::LocalMachine), "/var/lib/Quendra/keystore.db");
    EXPECT_TRUE(HiveIsInUserHome(Hive::CurrentUser));
    EXPECT_FALSE(HiveIsInUserHome(Hive::LocalMachine));
    if (geteuid() == 0) {
        platform::KeyStore store;
        EXPECT_EQ(OpenHive(Hive::CurrentUser, &store), platform::kKeyStoreFailed);
        EXPECT_FALSE(store.isOpen());
    }
    // An account the password database does not know.
    setenv("SUDO_UID", "4000000000", 1);
    EXPECT_FALSE(GetInvokingUser(&user));
    EXPECT_FALSE(GetScopeFolders(&f));
}

TEST_F(ScopeTest, WritesInTheUserHomeRunAsThatUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    char pattern[] = "/tmp/zorvanobodyXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string userDir = base + "/home";
    const std::string rootDir = base + "/rootonly";
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(userDir.c_str(), 0755), 0);
    ASSERT_EQ(chown(userDir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(mkdir(rootDir.c_str(), 0755), 0);
    const std::string rootFile = rootDir + "/precious";
    ASSERT_EQ(WriteUserFile(rootFile, "root's", 0644), 0);  // user scope: written right here

    InitInstallScope(0);
    setenv("SUDO_UID", "65534", 1);
    const std::string file = userDir + "/entry.desktop";
    ASSERT_EQ(WriteUserFile(file, "[Desktop Entry]\n", 0644), 0);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(testenv::readFile(file), "[Desktop Entry]\n");
    // The dropped child has none of root's rights...
    EXPECT_LT(WriteUserFile(rootDir + "/new", "x", 0644), 0);
    EXPECT_NE(access((rootDir + "/new").c_str(), F_OK), 0);
    // ...and a link planted at the path is not followed, even to a file the user may write.
    const std::string target = userDir + "/target";
    ASSERT_EQ(WriteUserFile(target, "mine", 0666), 0);
    const std::string link = userDir + "/planted.desktop";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_LT(WriteUserFile(link, "followed", 0644), 0);
    EXPECT_EQ(testenv::readFile(target), "mine");
    const std::string rootLink = userDir + "/toroot";
    ASSERT_EQ(symlink(rootFile.c_str(), rootLink.c_str()), 0);
    EXPECT_LT(WriteUserFile(rootLink, "followed", 0644), 0);
    EXPECT_EQ(testenv::readFile(rootFile), "root's");
    // The work's own result comes back.
    EXPECT_EQ(WriteUserFile(rootDir + "/new", "x", 0644), -EACCES);
    EXPECT_EQ(RunAsInvokingUser(UserWork::removeFile(userDir + "/missing")), -ENOENT);
    EXPECT_EQ(RunAsInvokingUser(UserWork{{"no-such-work"}, {}}), -EINVAL);
    // A program started for the user runs as that user; the call does not wait for it.
    const std::string record = userDir + "/uid";
    ASSERT_EQ(RunAsInvokingUser(UserWork::launch(
                  {"sh", "-c", "id -u > \"$0.part\" && mv \"$0.part\" \"$0\"", record})),
              0);
    for (int i = 0; i < 1000 && !testenv::pathExists(record); ++i) {
        usleep(10000);
    }
    EXPECT_EQ(testenv::readFile(record), "65534\n");
    std::filesystem::remove_all(base);
}

TEST_F(ScopeTest, ChangesInTheUserHomeRunAsItsOwner) {
    // Paths in the invoking user's home are changed as that user, all others as this process;
    // in user scope everything runs right here. A written file shows who wrote it.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    char pattern[] = "/tmp/zorvaownerXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const std::string home = base + "/nobody";
    ASSERT_NO_FATAL_FAILURE(isolation::giveNobodyAHome(home));
    // Folders that anyone may write, so that only the writer decides the owner.
    const std::string elsewhere = base + "/elsewhere";
    const std::string lookalike = home + "x";
    for (const std::string& folder : {elsewhere, lookalike}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    }
    const auto writer = [](const std::string& path) -> long {
        struct stat st {};
        if (!RunAsOwnerOf(path, UserWork::writeFile(path, "x", 0644)) ||
            stat(path.c_str(), &st) != 0) {
            return -1;
        }
        return static_cast<long>(st.st_uid);
    };
    InitInstallScope(0);
    setenv("SUDO_UID", "65534", 1);
    EXPECT_EQ(writer(home + "/x.desktop"), 65534);
    EXPECT_EQ(writer(elsewhere + "/x.desktop"), 0);
    // A folder whose name only begins like the home is not in it.
    EXPECT_EQ(writer(lookalike + "/y"), 0);
    EXPECT_FALSE(RunAsOwnerOf(home + "/missing", UserWork::removeFile(home + "/missing")));
    InitInstallScope(65534);
    EXPECT_EQ(writer(home + "/z.desktop"), 0);
    umount("/etc/passwd");
    std::filesystem::remove_all(base);
}

// Holds SQLite's main mutex on a thread of its own until released.
class HeldSqliteMutex {
public:
    HeldSqliteMutex() {
        EXPECT_EQ(sqlite3_initialize(), SQLITE_OK);
        sqlite3_mutex* mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MAIN);
        std::promise<void> held;
        std::future<void> isHeld = held.get_future();
        holder_ = std::thread([this, mutex, &held]() {
            sqlite3_mutex_enter(mutex);
            held.set_value();
            std::unique_lock<std::mutex> lock(lock_);
            released_.wait(lock, [this]() { return release_; });
            sqlite3_mutex_leave(mutex);
        });
        isHeld.wait();
    }
    ~HeldSqliteMutex() { release(); }
    void release() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            release_ = true;
        }
        released_.notify_all();
        if (holder_.joinable()) {
            holder_.join();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread holder_;
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(ScopeTest, UserPartsRunWhileAnotherThreadHoldsSqlitesLock) {
    // The invoking user's part of the rollback (the per-user key in that user's store, then the
    // autostart entry) runs while another thread of the installer holds SQLite's main mutex, as
    // it may at any moment. A copy of this process made by fork would inherit that lock held by
    // a thread it does not have and wait for it for ever. Several rounds; each is bounded, and
    // a process that hangs is ended (this test is the first process of its own PID namespace).
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    if (!isolation::inside()) {
        isolation::rerunInside(180000);
        return;
    }
    ASSERT_EQ(getpid(), 1);
    char pattern[] = "/tmp/zorvalockXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = std::string(pattern) + "/nobody";
    ASSERT_NO_FATAL_FAILURE(isolation::giveNobodyAHome(home));
    InitInstallScope(0);
    setenv("SUDO_UID", "65534", 1);
    ASSERT_TRUE(ReadSetupConfig());
    const std::string store = home + "/.config/Quendra/keystore.db";
    const std::string autostart = home + "/.config/autostart/Quendra Zorva Utility.desktop";
    ASSERT_EQ(HivePath(Hive::CurrentUser), store);

    const std::string rootConfig = getenv("XDG_CONFIG_HOME");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // The environment is root's as sudo leaves it, or names the user's own folders: the
        // user's store is the one in the user's home either way.
        setenv("XDG_CONFIG_HOME", round % 2 == 0 ? rootConfig.c_str() : (home + "/.config").c_str(),
               1);
        {
            platform::KeyStore user;
            ASSERT_EQ(user.open(store, 0600), platform::kKeyStoreOk);
            ASSERT_EQ(user.createKey(std::string(kClientUserKey) + "\\Window"),
                      platform::kKeyStoreOk);
        }
        testenv::writeFile(autostart, "[Desktop Entry]\n");
        const testenv::ProcessResult owned =
            testenv::runProcess({"chown", "-R", "65534:65534", home}, {}, 30000);
        ASSERT_EQ(owned.exitCode, 0) << owned.err;

        auto held = std::make_unique<HeldSqliteMutex>();
        std::future<void> rollback = std::async(std::launch::async, RollbackRegistry);
        // The machine store comes after the user's parts and waits for the lock here too.
        const bool userPartsDone =
            waitUntil([&]() { return !testenv::pathExists(autostart); }, std::chrono::seconds(20));
        if (!userPartsDone) {
            kill(-1, SIGKILL);  // every other process of this namespace: the hung copies
        }
        held.reset();
        if (rollback.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            kill(-1, SIGKILL);
        }
        rollback.wait();
        ASSERT_TRUE(userPartsDone) << "the user's part of the rollback hung";
        platform::KeyStore user;
        ASSERT_EQ(user.open(store, 0600), platform::kKeyStoreOk);
        EXPECT_EQ(user.openKey(kClientUserKey), platform::kKeyStoreNotFound);
        struct stat st {};
        ASSERT_EQ(stat(store.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }
    setenv("XDG_CONFIG_HOME", rootConfig.c_str(), 1);
    umount("/etc/passwd");
}

TEST_F(ScopeTest, SystemScopeWritesTheMachineStoreAsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the machine store is root's";
    }
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    InitInstallScope(0);
    InitSetupNames();
    const std::string path = "/var/lib/Quendra/keystore.db";
    // Looking for an installed copy never creates the store.
    EXPECT_FALSE(IsInstalled());
    EXPECT_EQ(GetInstalledVersion(), "");
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    const mode_t old = umask(0077);
    platform::KeyStore store;
    ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), platform::kKeyStoreOk);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat("/var/lib/Quendra", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(IsInstalled());
    ASSERT_EQ(store.createKey(UninstallKeyPath()), platform::kKeyStoreOk);
    ASSERT_EQ(store.setString(UninstallKeyPath(), "DisplayVersion", "2.3"), platform::kKeyStoreOk);
    EXPECT_TRUE(IsInstalled());
    EXPECT_EQ(GetInstalledVersion(), "2.3");
    EXPECT_TRUE(IsVersionNotOlder("2.3.0.0"));
    EXPECT_FALSE(IsMajorVersionNewer("2.3.4.95"));
    // The classes hive is the same machine store.
    platform::KeyStore classes;
    ASSERT_EQ(OpenHive(Hive::ClassesRoot, &classes), platform::kKeyStoreOk);
    EXPECT_EQ(classes.openKey(UninstallKeyPath()), platform::kKeyStoreOk);
}

TEST(JoinPathTest, JoinsWithSlashAndRefusesOverlongPaths) {
    std::string out = "untouched";
    EXPECT_TRUE(JoinPath("/opt", "Quendra", &out));
    EXPECT_EQ(out, "/opt/Quendra");
    EXPECT_TRUE(JoinPath("/opt/", "Quendra", &out));
    EXPECT_EQ(out, "/opt/Quendra");
    const std::string base = "/" + std::string(PATH_MAX - 10, 'a');
    out = "untouched";
    EXPECT_TRUE(JoinPath(base, "1234567", &out));  // PATH_MAX - 1 characters
    EXPECT_EQ(out.size(), static_cast<size_t>(PATH_MAX - 1));
    out = "untouched";
    EXPECT_FALSE(JoinPath(base, "12345678", &out));
    EXPECT_EQ(out, "untouched");
}

}  // namespace
