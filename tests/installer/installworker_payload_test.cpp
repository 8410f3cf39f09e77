/*
 * Runs the install worker from start to end and checks three outcomes: a complete install, a
 * failed first install and a failed upgrade. Each test unpacks the payload, lets the worker run
 * through its steps, and looks at the progress reports, the sink's calls, the files and the key
 * store. For the failures, a step is replaced by one that reports false, and snapshots of the home
 * and the store from before and after the run are compared. The tests share the installer's global
 * paths, so the fixture sets them up and clears them, and a new payload is needed before each run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/installworker.h"
#include "installer/app/payload.h"
#include "installer/app/precheck.h"
#include "installer/app/programfiles.h"
#include "installer/app/registry.h"
#include "installer/app/setupstate.h"
#include "installer/app/shortcuts.h"
#include "isolation.h"
#include "platform/keystore.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The install worker with the real steps and the fixture payload this program carries, in a
// sandbox: user scope in a home of the test's own, a PID and mount namespace of its own (the
// worker ends client processes by name). The sandbox is compared before and after a failed
// install; a failed upgrade must leave the earlier installation as it was.

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

using Report = std::pair<int, std::string>;

// Keeps the calls in vectors, so that one comparison checks both the code and that it was reported
// exactly once. There is no lock: the tests read the vectors after runWorker has seen the worker
// end.
struct Sink : InstallSink {
    std::vector<int> errors;
    std::vector<int> finished;
    void InstallError(int code) override { errors.push_back(code); }
    void InstallFinished(int success) override { finished.push_back(success); }
};

// Matches anywhere in the path, so files SQLite puts beside the store, such as
// keystore.db-journal, are left out as well.
bool isKeyStoreFile(const std::string& path) {
    return path.find("/keystore.db") != std::string::npos;
}

// Every path below `root` with its type, mode and content (or link target); the key store's
// file is compared by its rows instead.
std::map<std::string, std::string> listTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) {
        return tree;
    }
    // The iterator does not enter links to folders by default, so a link to /etc is listed as one
    // entry and its target is not walked.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        if (isKeyStoreFile(path)) {
            continue;
        }
        struct stat st {};
        // lstat describes a link itself; stat would report the target, and a folder replaced by a
        // link to a folder would look unchanged.
        lstat(path.c_str(), &st);
        // The mode is written in decimal: a file of mode 0644 that holds "mine" becomes "420 file
        // mine".
        std::string what = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            what += "link " + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            what += "folder";
        } else {
            what += "file " + testenv::readFile(path);
        }
        tree[path] = what;
    }
    return tree;
}

// The key store's keys and values, read with the sqlite3 tool, one line each.
std::vector<std::string> dumpKeyStore(const std::string& file) {
    // A NULL joined with || makes the whole row NULL, hence the ifnull calls. The sorting makes
    // two dumps comparable whatever order the rows were written in.
    const testenv::ProcessResult r = testenv::runProcess(
        {"sqlite3", file,
         "SELECT 'key ' || path FROM keys UNION ALL SELECT 'value ' || path || ' | ' || name || "
         "' | ' || type || ' | ' || ifnull(str, '') || ' | ' || ifnull(num, '') FROM vals "
         "ORDER BY 1;"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::string line;
    for (char c : r.out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

// Works on a copy, so the caller can compare the result with its own list: the two are equal
// exactly when no line contained the needle.
std::vector<std::string> without(std::vector<std::string> lines, const std::string& needle) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& l) {
                                   return l.find(needle) != std::string::npos;
                               }),
                lines.end());
    return lines;
}

class InstallWorkerPayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the sandbox the test body just starts itself again inside, so nothing of the
        // real account is touched here.
        if (!isolation::inside()) {
            return;
        }
        // Root would select system scope, so a root process passes 1000 instead to get user scope.
        InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
        const std::string root = testenv::makeTempDir("sandbox");
        home_ = root + "/home";
        // The environment must be in place before InitSetupNames and GetProgramFilesDir, which set
        // the global folder paths used below.
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        unsetenv("XDG_DESKTOP_DIR");
        // The temporary folder lies beside the home, not in it, so what is unpacked there does not
        // show up in the snapshots of the home.
        setenv("TMPDIR", (root + "/tmp").c_str(), 1);
        fs::create_directories(root + "/tmp");
        ASSERT_TRUE(InitSetupNames());
        GetProgramFilesDir();
        gOSInfo = OSInfo{2, 11, 0};
        fs::create_directories(gCommonDesktopPath);
        fs::create_directories(gCommonProgramsPath);
        platform::KeyStore store;
        // Opening the hive creates the store, which gives dumpKeyStore a database to read even
        // before the first install.
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), platform::kKeyStoreOk);
        hive_ = HivePath(Hive::LocalMachine);
        gInstallPath = gProgramFilesPath + "/Quendradorarura";
    }
    void TearDown() override {
        gProgress.setObserver(nullptr);
        // The path is still set when a test stopped early; after a normal end the tests have
        // cleared it themselves.
        if (!gUnPackDirPath.empty()) {
            ShellDeletePath(gUnPackDirPath);
        }
        gUnPackDirPath.clear();
        gInstallPath.clear();
        unsetenv("TMPDIR");
    }
    // Needed before each run, since a worker that succeeds deletes the unpacked folder. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void freshPayload() {
        CreateUnpackDir();
        ASSERT_FALSE(gUnPackDirPath.empty());
        ASSERT_TRUE(UnpackResources());
    }
    // Runs the worker on its thread until it has ended, recording every report.
    std::vector<Report> runWorker(Sink* sink, InstallSteps steps = InstallSteps()) {
        std::vector<Report> reports;
        std::mutex mutex;
        // The observer refers to locals of this function and may be called from the worker's
        // thread, hence the lock, and hence its removal before the return.
        gProgress.setObserver([&](const ProgressRecord& r) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(r.percent, r.text);
        });
        EXPECT_TRUE(StartInstallWorker(sink, std::move(steps)));
        // Waits for 6000 rounds of 10 ms, about a minute, so a worker that hangs fails the check
        // below and does not block the loop for ever.
        for (int i = 0; i < 6000 && gWorkerThread.load() != nullptr; ++i) {
            usleep(10000);
        }
        EXPECT_EQ(gWorkerThread.load(), nullptr);
        // Called even though the worker has ended by itself, before the reports are handed back.
        StopInstallWorker();
        gProgress.setObserver(nullptr);
        return reports;
    }

    std::string home_;
    std::string hive_;
};

TEST_F(InstallWorkerPayloadTest, RealInstallReportsEveryStepAndCleansItsTemporaryFolder) {
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    freshPayload();
    // Copied before the run, to check afterwards that this very folder is gone.
    const std::string temporary = gUnPackDirPath;
    Sink sink;
    const std::vector<Report> reports = runWorker(&sink);

    // The extraction's item reports at 11 stand for themselves: one per item of the archive.
    std::vector<Report> main;
    size_t items = 0;
    for (const Report& r : reports) {
        if (r.first == 11) {
            EXPECT_EQ(r.second.rfind("SetupFiles/", 0), 0u) << r.second;
            // The latest main report must still be the one at 10, which proves that the items
            // arrive after the extraction starts and before it is reported complete at 15.
            EXPECT_EQ(main.back().first, 10);
            ++items;
        } else {
            main.push_back(r);
        }
    }
    EXPECT_GE(items, 6u);
    // Compared exactly, order included. The percentage does not rise throughout: the uninstall
    // entry reports 64 between 66 and 70. A change to a step's text or number has to be made here
    // too.
    const std::vector<Report> expected = {
        {0, "开始安装…"},
        {5, "关闭相关联程序…"},
        {10, "开始解压缩…"},
        {15, "解压缩软件完毕…"},
        {17, "读取配置文件…"},
        {22, "读取配置文件结束…"},
        {23, "安装Zorva…"},
        {23, "正在安装…"},
        {25, "正在安装…"},
        {40, "安装Zorva完成…"},
        {45, "安装驱动…"},
        {50, "安装驱动完成…"},
        {55, "正在创建快捷方式…"},
        {56, "创建桌面快捷方式完成！"},
        {60, "创建开始菜单！"},
        {63, "创建开始菜单完成！"},
        {65, "创建快捷方式完毕…"},
        {66, "写入注册表信息…"},
        {64, "创建控制面板卸载菜单！"},
        {70, "写入注册表信息…"},
        {95, "删除临时文件…"},
        {98, "删除临时文件…"},
        {100, "安装完成…"},
    };
    EXPECT_EQ(main, expected);
    EXPECT_EQ(sink.finished, std::vector<int>{1});
    EXPECT_TRUE(sink.errors.empty());
    EXPECT_FALSE(fs::exists(temporary));
    gUnPackDirPath.clear();
    // What the steps made is in place.
    EXPECT_TRUE(fs::exists(gInstallPath + "/ZorvaUtility"));
    EXPECT_TRUE(fs::exists(gInstallPath + "/Uninst"));
    EXPECT_TRUE(fs::exists(gCommonDesktopPath + "/Quendradorarura.desktop"));
    EXPECT_TRUE(IsInstalled());
}

// The snapshots are taken after unpacking and before the worker starts, so they show what the run
// itself left behind. The cases share one home, which is why each one ends by removing its
// leftovers.
TEST_F(InstallWorkerPayloadTest, FailedFreshInstallLeavesTheSandboxAsItWas) {
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    // Each step made to fail after it did its real work (the extraction by a cut archive):
    // the code, the rollback, and the sandbox back as it was, but for the capture records and a
    // protocol whose own writer failed.
    struct Case {
        const char* failing;
        int code;
        bool captureRecordsStay;
        bool protocolStays;
    };
    // The driver case leaves no capture records because its step is replaced outright and never
    // does its work. From the links case on, the real driver step has run before the failure, so
    // its records remain.
    const std::vector<Case> cases = {
        {"extract", INSTALL_ERR_EXTRACT, false, false},
        {"copy", INSTALL_ERR_COPY, false, false},
        {"driver", INSTALL_ERR_DRIVER, false, false},
        {"links", INSTALL_ERR_SHORTCUT, true, false},
        {"uninstall", INSTALL_ERR_REGISTRY, true, false},
        {"url", INSTALL_ERR_REGISTRY, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        freshPayload();
        const std::string failing = c.failing;
        if (failing == "extract") {
            // Half an archive cannot be unpacked completely, so the real extraction step fails by
            // itself and needs no replacement.
            const std::string archive = gUnPackDirPath + "/SetupFiles.7z";
            const std::string data = testenv::readFile(archive);
            writeFile(archive, data.substr(0, data.size() / 2));
            // The page made the target folder: it stays as it is.
            fs::create_directories(gInstallPath);
        }
        const auto before = listTree(home_);
        const auto keysBefore = dumpKeyStore(hive_);

        InstallSteps steps;
        // Takes the step by value: the wrapper holds its own copy of the real step, so assigning
        // it back to the same member does not make it call itself.
        const auto failAfter = [](std::function<bool()> real) {
            return [real]() {
                real();
                return false;
            };
        };
        if (failing == "copy") {
            steps.copyAppFiles = failAfter(steps.copyAppFiles);
        } else if (failing == "driver") {
            steps.installDriver = []() { return false; };  // the real one never fails
        } else if (failing == "links") {
            steps.createShortcuts = failAfter(steps.createShortcuts);
        } else if (failing == "uninstall") {
            steps.writeUninstallInfo = failAfter(steps.writeUninstallInfo);
            // Fails the test if it is called at all: a failed uninstall entry must stop the worker
            // before this step. Both steps report the same error code, so the code alone would not
            // show which one failed.
            steps.writeUrlProtocolInfo = []() {
                ADD_FAILURE() << "the URL protocol comes only after the uninstall entry";
                return false;
            };
        } else if (failing == "url") {
            steps.writeUrlProtocolInfo = failAfter(steps.writeUrlProtocolInfo);
        }
        Sink sink;
        const std::vector<Report> reports = runWorker(&sink, steps);
        EXPECT_EQ(sink.errors, std::vector<int>{c.code});
        EXPECT_EQ(sink.finished, std::vector<int>{0});
        ASSERT_FALSE(reports.empty());
        // The last report must be the finished rollback at 0 percent, so nothing may be reported
        // after it.
        EXPECT_EQ(reports.back(), (Report{0, "安装失败，回滚完成。"}));

        auto after = listTree(home_);
        std::vector<std::string> keysAfter = dumpKeyStore(hive_);
        std::vector<std::string> keysExpected = keysBefore;
        if (c.captureRecordsStay) {
            // Proves that the records are really there before they are filtered out; otherwise the
            // case would pass even if the driver step had written nothing. The parent key is then
            // dropped separately, as its line does not contain the longer path.
            EXPECT_NE(without(keysAfter, "Services\\NPF"), keysAfter);
            keysAfter = without(keysAfter, "Services\\NPF");
            keysAfter = without(keysAfter, "key Services");
        }
        if (c.protocolStays) {
            EXPECT_NE(without(keysAfter, "QuendraZorvaUtility"), keysAfter);
            keysAfter = without(keysAfter, "QuendraZorvaUtility");
            // Erasing returns the next valid iterator, so the loop advances by one of two ways. An
            // entry is dropped only if it belongs to the protocol handler and was not there before
            // the run; anything else new still fails the comparison below.
            for (auto it = after.begin(); it != after.end();) {
                const std::string& path = it->first;
                const bool handler = path.find("QuendraZorvaUtility.desktop") != std::string::npos ||
                                     path.find("mimeapps.list") != std::string::npos ||
                                     path.find("mimeinfo.cache") != std::string::npos;
                it = handler && !before.count(path) ? after.erase(it) : std::next(it);
            }
            after.erase(home_ + "/config/mimeapps.list");
        }
        EXPECT_EQ(keysAfter, keysExpected);
        EXPECT_EQ(after, before);
        // In this case the target folder existed before the run, so the rollback must empty it but
        // not remove it. In the others the worker made it, and it has to go.
        if (failing == "extract") {
            EXPECT_TRUE(fs::is_directory(gInstallPath));
            EXPECT_TRUE(fs::is_empty(gInstallPath));
            fs::remove(gInstallPath);
        } else {
            EXPECT_FALSE(fs::exists(gInstallPath));
        }
        // The next case starts clean.
        platform::KeyStore store;
        // In user scope the hives share one store file, so opening this one also reaches the
        // capture records under Services.
        ASSERT_EQ(OpenHive(Hive::ClassesRoot, &store), platform::kKeyStoreOk);
        store.deleteTree("QuendraZorvaUtility");
        store.deleteTree("Services");
        ShellDeletePath(gUnPackDirPath);
        gUnPackDirPath.clear();
        // Walks a list taken before the first deletion, so removing entries does not disturb the
        // loop. A folder sorts before its contents and is therefore deleted first. The store is
        // not listed and stays for the next case.
        for (const auto& entry : listTree(home_)) {
            if (!before.count(entry.first)) {
                ShellDeletePath(entry.first);
            }
        }
    }
}

// The state to return to is a real install that is then altered by hand, so that old and new files
// differ and a file left over from the upgrade shows up in the comparison.
TEST_F(InstallWorkerPayloadTest, FailedUpgradeLeavesTheEarlierInstallationWorking) {
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    // An earlier installation of another version, with a file of the user's, its own links, its
    // uninstall entry and the client's autostart entry and settings.
    freshPayload();
    Sink first;
    runWorker(&first);
    ASSERT_EQ(first.finished, std::vector<int>{1});
    gUnPackDirPath.clear();
    writeFile(gInstallPath + "/ZorvaUtility", "#!/bin/sh\n# the earlier version\n");
    // A file the payload does not know: a rollback that simply deleted the target folder would
    // lose it.
    writeFile(gInstallPath + "/user notes.txt", "mine");
    fs::remove_all(gInstallPath + "/plugins");
    fs::create_symlink("/etc", gInstallPath + "/plugins");  // replaced by a folder, then back
    writeFile(gCommonDesktopPath + "/Quendradorarura.desktop", "[Desktop Entry]\nName=old\n");
    writeFile(gCommonProgramsPath + "/Quendradorarura/extra.desktop", "[Desktop Entry]\n");
    writeFile(home_ + "/config/autostart/Quendra Zorva Utility.desktop", "[Desktop Entry]\n");
    {
        platform::KeyStore store;
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), platform::kKeyStoreOk);
        // A version and comment unlike those the installer writes, so an uninstall entry that was
        // overwritten and not restored is noticed.
        ASSERT_EQ(store.setString(UninstallKeyPath(), "DisplayVersion", "1.0.0.1"), 0);
        ASSERT_EQ(store.setString(UninstallKeyPath(), "Comments", "earlier"), 0);
        ASSERT_EQ(store.createKey("Software\\Quendra\\ZorvaUtility"), 0);
        ASSERT_EQ(store.setString("Software\\Quendra\\ZorvaUtility", "Language", "zh"), 0);
    }
    // Taken once for the three cases: each failed upgrade has to restore this state, which is then
    // the starting point of the next. A difference left by one case would also show in those after
    // it.
    const auto before = listTree(home_);
    const auto keysBefore = dumpKeyStore(hive_);

    struct Case {
        const char* failing;
        int code;
    };
    for (const Case& c : {Case{"copy", INSTALL_ERR_COPY}, Case{"links", INSTALL_ERR_SHORTCUT},
                          Case{"url", INSTALL_ERR_REGISTRY}}) {
        SCOPED_TRACE(c.failing);
        freshPayload();
        InstallSteps steps;
        const auto failAfter = [](std::function<bool()> real) {
            return [real]() {
                real();
                return false;
            };
        };
        const std::string failing = c.failing;
        if (failing == "copy") {
            steps.copyAppFiles = failAfter(steps.copyAppFiles);
        } else if (failing == "links") {
            steps.createShortcuts = failAfter(steps.createShortcuts);
        } else {
            steps.writeUrlProtocolInfo = failAfter(steps.writeUrlProtocolInfo);
        }
        Sink sink;
        const std::vector<Report> reports = runWorker(&sink, steps);
        EXPECT_EQ(sink.errors, std::vector<int>{c.code});
        EXPECT_EQ(sink.finished, std::vector<int>{0});
        // The upgrade's new files were really there before the rollback took them out.
        bool sawDeletion = false;
        for (const Report& r : reports) {
            // Compares the start of the text only, since the name of the deleted file follows it.
            sawDeletion = sawDeletion || (r.first == 23 && r.second.rfind("正在删除文件", 0) == 0);
        }
        EXPECT_TRUE(sawDeletion);
        auto after = listTree(home_);
        EXPECT_EQ(after, before);
        // No lines are filtered here, unlike after a failed first install: the earlier
        // installation had already written the capture records and the protocol, so they belong to
        // both dumps.
        EXPECT_EQ(dumpKeyStore(hive_), keysBefore);
        // The failed run's unpacked files are removed here, so the next case begins with a folder
        // of its own.
        ShellDeletePath(gUnPackDirPath);
        gUnPackDirPath.clear();
    }
}

}  // namespace
