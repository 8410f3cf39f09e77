/*
 * Runs the installer's registration steps against a real key store and checks what they leave
 * behind. The steps get no arguments: they read globals such as gInstallPath and the install
 * scope, so each test sets the scope and loads the setup configuration before calling them.
 * Results are then read by a route separate from the writer: raw SQL on the hive file, a fresh
 * KeyStore, or the desktop tools. One test works on the machine-wide store and needs root, and the
 * last one checks the mimeapps.list edit as a pure text function.
 */
#include "installer/app/registry.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/app/installscope.h"
#include "installer/app/precheck.h"
#include "installer/app/setupstate.h"
#include "isolation.h"
#include "platform/keystore.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The uninstall entry read back with the sqlite3 tool, and the URL protocol's handler as the
// desktop's own tools see it (desktop-file-validate, xdg-mime).

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

// Serves both as a KeyStore key and, in storedValues, as an exact match for the path column, so
// its spelling has to agree with what the store keeps.
const std::string kEntryKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "Quendra Zorva Utility";

testenv::ProcessResult run(const std::vector<std::string>& argv) {
    return testenv::runProcess(argv, {}, 60000);
}

// Makes an SQL string literal by doubling each single quote: a'b becomes 'a''b'. Backslashes pass
// unchanged, since SQLite gives them no special meaning in a literal, and kEntryKey relies on
// that.
std::string sqlQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// The values of the entry, "name=value" in the order they were stored.
std::vector<std::string> storedValues(const std::string& hive) {
    // The rowid order stands for the order of insertion. An empty value prints as "name=" with
    // nothing behind it.
    const testenv::ProcessResult r = run(
        {"sqlite3", "-separator", "=", hive,
         "SELECT name, str FROM vals WHERE path = " + sqlQuote(kEntryKey) + " ORDER BY rowid;"});
    // An EXPECT, because gtest's ASSERT macros work only in functions returning void. After a
    // failure, whatever was printed is still split and returned.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::string line;
    // A line counts only once its newline is seen, which suits sqlite3, as it ends each row with
    // one. A stored value holding a newline would come back as two entries.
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

// User scope in this test's home, with a target folder whose path holds blanks, "$" and a
// double quote.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Uid 0 would select the machine-wide scope that RegistrySystemScopeTest uses, so a root
        // run passes 1000 to stay in user scope.
        InitInstallScope(geteuid() == 0 ? 1000 : geteuid());
        ASSERT_TRUE(ReadSetupConfig());
        gInstallPath = testenv::makeTempDir("install") + "/Quendra Zorva $HOME \"q\"";
        fs::create_directories(gInstallPath);
        // Kept as a file path because the sqlite3 tool opens the database directly. It is asked
        // for after InitInstallScope, since the scope decides where the hive lies.
        hive_ = HivePath(Hive::LocalMachine);
        ASSERT_FALSE(hive_.empty());
    }
    void TearDown() override { gInstallPath.clear(); }
    std::string hive_;
};

TEST_F(RegistryTest, UninstallEntryHoldsTheSevenValuesInOrder) {
    // Progress 64 first; plain paths with blanks; the version from the client's note; values of
    // other names stay.
    fs::copy_file("/proc/self/exe", gInstallPath + "/ZorvaUtility");
    {
        // Stored before the step runs, "Comments" gets the lowest rowid and therefore leads the
        // expected list.
        platform::KeyStore store;
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), 0);
        ASSERT_EQ(store.createKey(kEntryKey), 0);
        ASSERT_EQ(store.setString(kEntryKey, "Comments", "kept"), 0);
    }
    // Starting above 64 shows that the step sets its own percent even when that moves the progress
    // backwards.
    SetProgress(66, "");
    ASSERT_TRUE(WriteUninstallInfo());
    const ProgressRecord record = gProgress.read();
    EXPECT_EQ(record.percent, 64);
    EXPECT_EQ(record.text, "创建控制面板卸载菜单！");
    const std::vector<std::string> expected = {
        "Comments=kept",
        "DisplayIcon=" + gInstallPath + "/ZorvaUtility",
        "DisplayName=Quendradorarura",
        "DisplayVersion=2.3.4.95",
        "InstallLocation=" + gInstallPath,
        "Publisher=Quendra",
        "UninstallString=" + gInstallPath + "/Uninst",
        "URLInfoAbout=",
    };
    EXPECT_EQ(storedValues(hive_), expected);

    // A client without the note gives "0.0.0.0".
    fs::remove(gInstallPath + "/ZorvaUtility");
    writeFile(gInstallPath + "/ZorvaUtility", "#!/bin/sh\n");
    ASSERT_TRUE(WriteUninstallInfo());
    // Index 3 is the version: Comments is 0, DisplayIcon 1 and DisplayName 2.
    EXPECT_EQ(storedValues(hive_).at(3), "DisplayVersion=0.0.0.0");
}

TEST_F(RegistryTest, FailingThirdValueLeavesTheFirstTwo) {
    // A store that refuses "DisplayVersion" (an sqlite3 trigger): false, with only the two
    // values before it written.
    writeFile(gInstallPath + "/ZorvaUtility", "client");
    {
        // The entry has to start out absent, or values left from an earlier write would show up in
        // the final list. The result of deleteTree is ignored, as there may be nothing to delete.
        platform::KeyStore store;
        ASSERT_EQ(OpenHive(Hive::LocalMachine, &store), 0);
        store.deleteTree(kEntryKey);
    }
    // A trigger is part of the database file, so it also acts on the connection that
    // WriteUninstallInfo opens later. Only an insert of that one name aborts; lower() makes the
    // match ignore case.
    const testenv::ProcessResult r =
        run({"sqlite3", hive_,
             "CREATE TRIGGER refuse_version BEFORE INSERT ON vals "
             "WHEN lower(NEW.name) = 'displayversion' BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(WriteUninstallInfo());
    // Values are stored one by one and the first failure ends the step: what was written stays,
    // and InstallLocation and the later ones are not tried.
    EXPECT_EQ(storedValues(hive_),
              (std::vector<std::string>{"DisplayIcon=" + gInstallPath + "/ZorvaUtility",
                                        "DisplayName=Quendradorarura"}));
}

TEST_F(RegistryTest, UrlProtocolRecordsAndSchemeHandler) {
    // The records the handler's registration writes, and a hidden desktop entry that xdg-mime
    // names as the scheme's default; the user's other mimeapps.list lines stay.
    const std::string config = getenv("XDG_CONFIG_HOME");
    // Two groups are seeded so that the final comparison shows both that the new line joins the
    // first group and that the second is untouched.
    writeFile(config + "/mimeapps.list",
              "[Default Applications]\ntext/plain=editor.desktop\n\n[Added Associations]\n"
              "image/png=viewer.desktop;\n");
    ASSERT_TRUE(WriteUrlProtocolInfo());
    platform::KeyStore store;
    ASSERT_EQ(OpenHive(Hive::ClassesRoot, &store), 0);
    std::string text;
    EXPECT_EQ(store.queryString("QuendraZorvaUtility", "", 1024, &text), 0);
    EXPECT_EQ(text, "QuendraZorvaUtility Protocol");
    EXPECT_EQ(store.queryString("QuendraZorvaUtility", "URL Protocol", 1024, &text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(store.queryString("QuendraZorvaUtility\\DefaultIcon", "", 1024, &text), 0);
    EXPECT_EQ(text, gInstallPath + "/ZorvaUtility");
    EXPECT_EQ(store.queryString("QuendraZorvaUtility\\shell\\open\\command", "", 1024, &text), 0);
    // The path and "%1" are quoted separately, so blanks in the install path do not split the
    // command. DefaultIcon above holds the bare path.
    EXPECT_EQ(text, "\"" + gInstallPath + "/ZorvaUtility\" \"%1\"");

    const std::string entry =
        std::string(getenv("XDG_DATA_HOME")) + "/applications/QuendraZorvaUtility.desktop";
    const std::string content = testenv::readFile(entry);
    EXPECT_NE(content.find("NoDisplay=true\n"), std::string::npos) << content;
    EXPECT_NE(content.find("MimeType=x-scheme-handler/quendrazorvautility;\n"), std::string::npos)
        << content;
    // In a desktop entry %u stands for the URL. The blank before it and the newline after it show
    // that it is the last argument and outside any quotes, as field codes must be.
    EXPECT_NE(content.find(" %u\n"), std::string::npos) << content;
    testenv::ProcessResult r = run({"desktop-file-validate", entry});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"xdg-mime", "query", "default", "x-scheme-handler/quendrazorvautility"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "QuendraZorvaUtility.desktop\n");
    const std::string list = testenv::readFile(config + "/mimeapps.list");
    // Comparing the whole file pins the position too: the new line follows text/plain and comes
    // before the blank line that ends the group.
    EXPECT_EQ(list,
              "[Default Applications]\ntext/plain=editor.desktop\n"
              "x-scheme-handler/quendrazorvautility=QuendraZorvaUtility.desktop\n\n"
              "[Added Associations]\nimage/png=viewer.desktop;\n");
}

TEST(RegistrySystemScopeTest, SchemeHandlerForEveryUserAfterTheCacheRefresh) {
    // As root in namespaces of its own (tmpfs over /usr/local/share and /var/lib): the records
    // go into the machine store, the entry into /usr/local/share/applications, and xdg-mime
    // finds it through the refreshed cache; no user's mimeapps.list is written.
    if (geteuid() != 0) {
        GTEST_SKIP() << "system scope needs root";
    }
    // The outer process only starts the rerun and returns. Everything below mounts file systems
    // and writes machine-wide paths, so it must run inside the namespaces.
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    ASSERT_EQ(mount("tmpfs", "/usr/local/share", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    // sudo and pkexec leave the caller's uid in these variables; without them the run looks like
    // plain root. With XDG_DATA_DIRS unset, the standard default applies, which includes
    // /usr/local/share.
    unsetenv("SUDO_UID");
    unsetenv("PKEXEC_UID");
    unsetenv("XDG_DATA_DIRS");
    InitInstallScope(0);
    ASSERT_TRUE(ReadSetupConfig());
    gInstallPath = "/opt/Quendra Zorva";
    ASSERT_TRUE(WriteUrlProtocolInfo());
    platform::KeyStore store;
    // Opened by its literal path instead of through OpenHive, so the test also pins where the
    // machine store lies.
    ASSERT_EQ(store.open("/var/lib/Quendra/keystore.db", 0644), 0);
    std::string text;
    EXPECT_EQ(store.queryString("QuendraZorvaUtility\\shell\\open\\command", "", 1024, &text), 0);
    EXPECT_EQ(text, "\"/opt/Quendra Zorva/ZorvaUtility\" \"%1\"");
    EXPECT_TRUE(fs::exists("/usr/local/share/applications/QuendraZorvaUtility.desktop"));
    EXPECT_TRUE(fs::exists("/usr/local/share/applications/mimeinfo.cache"));
    EXPECT_FALSE(fs::exists(std::string(getenv("XDG_CONFIG_HOME")) + "/mimeapps.list"));
    // With no mimeapps.list naming a default, the answer has to come from mimeinfo.cache.
    const testenv::ProcessResult r =
        run({"xdg-mime", "query", "default", "x-scheme-handler/quendrazorvautility"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "QuendraZorvaUtility.desktop\n");
    umount("/usr/local/share");
}

TEST(MimeAppsTest, OnlyTheOneKeyChanges) {
    // Replaced in place, added to an existing group, or added with a new group.
    const std::string key = "x-scheme-handler/q";
    struct Case {
        std::string in;
        std::string out;
    };
    // Empty input gets no leading blank line, while a group appended to existing text gets one.
    // The same key under "Added Associations" does not count as a match. In the last case the line
    // goes right after a=b, ahead of the blank lines, and the missing final newline is added.
    const std::vector<Case> cases = {
        {"", "[Default Applications]\nx-scheme-handler/q=new.desktop\n"},
        {"[Default Applications]\nx-scheme-handler/q=old.desktop\na=b\n",
         "[Default Applications]\nx-scheme-handler/q=new.desktop\na=b\n"},
        {"[Added Associations]\nx-scheme-handler/q=other.desktop;\n",
         "[Added Associations]\nx-scheme-handler/q=other.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/q=new.desktop\n"},
        {"# comment\n[Default Applications]\na=b\n\n\n[Other]\nc=d",
         "# comment\n[Default Applications]\na=b\nx-scheme-handler/q=new.desktop\n\n\n[Other]\n"
         "c=d\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetMimeAppsDefault(c.in, key, "new.desktop"), c.out) << c.in;
    }
}

}  // namespace
