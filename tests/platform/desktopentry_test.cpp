#include "platform/desktopentry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

bool waitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it finish
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A fake program in a folder whose name holds every awkward character: it records its
// arguments (one a line, after their count) and its working folder in "record" beside itself.
struct FakeProgram {
    std::string dir;
    std::string program;
    std::string record;
};

FakeProgram makeFakeProgram(const std::string& root, const std::string& folderName) {
    FakeProgram p;
    p.dir = root + "/" + folderName;
    EXPECT_EQ(mkdir(p.dir.c_str(), 0755), 0);
    p.program = p.dir + "/fake prog";
    p.record = p.dir + "/record";
    std::ofstream(p.program)
        << "#!/bin/sh\n"
           "out=\"$(dirname \"$0\")/record\"\n"
           "{ echo \"$#\"; pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
           "> \"$out.part\" && mv \"$out.part\" \"$out\"\n";
    chmod(p.program.c_str(), 0755);
    return p;
}

const char* const kAwkwardFolders[] = {
    "plain",           "with blanks  twice", "dollar $HOME and `tick`", "quote \" and back\\slash",
    "percent %f 100%", "预览 中文 文件夹",
};

TEST(PlatformDesktopEntryTest, ValidatedAndLaunchedWithAwkwardNamesAndTargets) {
    // desktop-file-validate accepts every entry, and gio launch starts the program in Path with
    // no argument.
    const std::string root = testenv::makeTempDir("entries");
    const std::string apps = root + "/applications";
    int index = 0;
    for (const char* folder : kAwkwardFolders) {
        const FakeProgram p = makeFakeProgram(root, folder);
        platform::DesktopEntry e;
        e.name = std::string(" Quendradorarura ") + folder;
        e.comment = std::string("Comment: ") + folder + " \t tab\nline";
        e.exec = {p.program};
        e.path = p.dir;
        e.icon = p.dir + "/icon.png";
        const std::string name = "entry" + std::to_string(index++);
        ASSERT_EQ(platform::writeDesktopEntry(apps, name, e), platform::kDesktopEntryOk) << folder;
        const std::string file = apps + "/" + name + ".desktop";

        const auto validate = testenv::runProcess({"desktop-file-validate", file});
        ASSERT_TRUE(validate.started);
        EXPECT_EQ(validate.exitCode, 0) << folder << "\n"
                                        << validate.out << validate.err << testenv::readFile(file);

        if (std::string(folder).find('%') != std::string::npos) {
            // GLib looks the program up before it turns "%%" back into "%", so it refuses a
            // program whose path holds '%' although the entry is valid; the '%' of arguments
            // is launched in ExecArgumentsReachTheProgramUnchanged.
            continue;
        }
        const auto launch = testenv::runProcess({"gio", "launch", file});
        ASSERT_TRUE(launch.started);
        EXPECT_EQ(launch.exitCode, 0) << folder << "\n" << launch.err;
        ASSERT_TRUE(waitForFile(p.record)) << folder;
        EXPECT_EQ(testenv::readFile(p.record), "0\n" + p.dir + "\n") << folder;
    }
}

TEST(PlatformDesktopEntryTest, ExecArgumentsReachTheProgramUnchanged) {
    // Arguments with blanks, '$', quotes, backslashes, '%', a field-code look-alike and Chinese
    // arrive as written, through gio's own Exec parsing.
    const std::string root = testenv::makeTempDir("args");
    const FakeProgram p = makeFakeProgram(root, "quote \" back\\slash $x");
    const std::vector<std::string> args = {
        "simple", "two words", "$HOME", "`id`",       "say \"hi\"", "back\\slash", "a\\\\b",
        "100%",   "%u",        "预览",  "semi;colon", "'single'",   "tab\there",   "~tilde",
    };
    platform::DesktopEntry e;
    e.name = "Arguments";
    e.exec = {p.program};
    e.exec.insert(e.exec.end(), args.begin(), args.end());
    e.path = root;
    e.noDisplay = true;
    e.mimeTypes = {"x-scheme-handler/quendrazorvautility"};
    const std::string apps = root + "/applications";
    ASSERT_EQ(platform::writeDesktopEntry(apps, "args", e), platform::kDesktopEntryOk);
    const std::string file = apps + "/args.desktop";
    const auto validate = testenv::runProcess({"desktop-file-validate", file});
    EXPECT_EQ(validate.exitCode, 0) << validate.out << testenv::readFile(file);
    const auto launch = testenv::runProcess({"gio", "launch", file});
    EXPECT_EQ(launch.exitCode, 0) << launch.err;
    ASSERT_TRUE(waitForFile(p.record));
    std::string expected = std::to_string(args.size()) + "\n" + root + "\n";
    for (const std::string& a : args)
        expected += a + "\n";
    EXPECT_EQ(testenv::readFile(p.record), expected) << testenv::readFile(file);
    const std::string text = testenv::readFile(file);
    EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/quendrazorvautility;\n"), std::string::npos);
    EXPECT_NE(text.find("\nTerminal=false\n"), std::string::npos);
}

TEST(PlatformDesktopEntryTest, FieldCodeHandsOverTheUrl) {
    // An entry with the field code "%u" after a quoted program receives the opened URL as its
    // one argument; a code other than %f, %F, %u and %U is refused.
    const std::string root = testenv::makeTempDir("fieldcode");
    const FakeProgram p = makeFakeProgram(root, "with blanks $x");
    platform::DesktopEntry e;
    e.name = "Handler";
    e.exec = {p.program};
    e.execFieldCode = "%u";
    e.noDisplay = true;
    const std::string apps = root + "/applications";
    ASSERT_EQ(platform::writeDesktopEntry(apps, "handler", e), platform::kDesktopEntryOk);
    const std::string file = apps + "/handler.desktop";
    const auto validate = testenv::runProcess({"desktop-file-validate", file});
    EXPECT_EQ(validate.exitCode, 0) << validate.out << testenv::readFile(file);
    const std::string url = "quendrazorvautility://device/1?a=b";
    const auto launch = testenv::runProcess({"gio", "launch", file, url});
    EXPECT_EQ(launch.exitCode, 0) << launch.err;
    ASSERT_TRUE(waitForFile(p.record));
    const std::string record = testenv::readFile(p.record);
    EXPECT_EQ(record.substr(0, 2), "1\n") << record;
    EXPECT_NE(record.find("\n" + url + "\n"), std::string::npos) << record;
    e.execFieldCode = "%k";
    EXPECT_EQ(platform::writeDesktopEntry(apps, "bad", e), platform::kDesktopEntryBadArgument);
}

TEST(PlatformDesktopEntryTest, ModeReplacementAndRemoval) {
    // The file gets the requested mode, a rewrite replaces it whole, and removal leaves an
    // empty folder (removing again is not an error).
    const std::string dir = testenv::makeTempDir("mode");
    platform::DesktopEntry e;
    e.name = "First";
    e.exec = {"/usr/bin/true"};
    ASSERT_EQ(platform::writeDesktopEntry(dir, "app", e, 0600), platform::kDesktopEntryOk);
    struct stat st;
    ASSERT_EQ(stat((dir + "/app.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    e.name = "Second";
    ASSERT_EQ(platform::writeDesktopEntry(dir, "app", e, 0755), platform::kDesktopEntryOk);
    ASSERT_EQ(stat((dir + "/app.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string text = testenv::readFile(dir + "/app.desktop");
    EXPECT_EQ(text.find("First"), std::string::npos);
    EXPECT_NE(text.find("Name=Second\n"), std::string::npos);
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"app.desktop"});
    EXPECT_EQ(platform::removeDesktopEntry(dir, "app"), platform::kDesktopEntryOk);
    EXPECT_TRUE(listFolder(dir).empty());
    EXPECT_EQ(platform::removeDesktopEntry(dir, "app"), platform::kDesktopEntryOk);
}

TEST(PlatformDesktopEntryTest, RefusedArguments) {
    // A name with '/', an empty name, no display name or no program are refused and write
    // nothing.
    const std::string dir = testenv::makeTempDir("refused");
    platform::DesktopEntry e;
    e.name = "N";
    e.exec = {"/usr/bin/true"};
    EXPECT_EQ(platform::writeDesktopEntry(dir, "../escape", e), platform::kDesktopEntryBadArgument);
    EXPECT_EQ(platform::writeDesktopEntry(dir, "", e), platform::kDesktopEntryBadArgument);
    EXPECT_EQ(platform::removeDesktopEntry(dir, "a/b"), platform::kDesktopEntryBadArgument);
    platform::DesktopEntry noName = e;
    noName.name.clear();
    EXPECT_EQ(platform::writeDesktopEntry(dir, "x", noName), platform::kDesktopEntryBadArgument);
    platform::DesktopEntry noExec = e;
    noExec.exec.clear();
    EXPECT_EQ(platform::writeDesktopEntry(dir, "x", noExec), platform::kDesktopEntryBadArgument);
    EXPECT_TRUE(listFolder(dir).empty());
}

TEST(PlatformDesktopEntryTest, FailingWriteLeavesNoPartialFile) {
    // With the file-size limit below the entry's size the write fails: the old entry stays as
    // it was and no temporary file is left. Run in a child so the limit stays there.
    const std::string dir = testenv::makeTempDir("failing");
    platform::DesktopEntry old;
    old.name = "Old";
    old.exec = {"/usr/bin/true"};
    ASSERT_EQ(platform::writeDesktopEntry(dir, "app", old), platform::kDesktopEntryOk);
    const std::string before = testenv::readFile(dir + "/app.desktop");
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {40, 40};
        setrlimit(RLIMIT_FSIZE, &limit);
        platform::DesktopEntry e;
        e.name = std::string(200, 'N');
        e.exec = {"/usr/bin/true"};
        const int rc1 = platform::writeDesktopEntry(dir, "app", e);
        const int rc2 = platform::writeDesktopEntry(dir, "fresh", e);
        _exit(rc1 == platform::kDesktopEntryWriteFailed && rc2 == platform::kDesktopEntryWriteFailed
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{"app.desktop"});
    EXPECT_EQ(testenv::readFile(dir + "/app.desktop"), before);
}

TEST(PlatformDesktopEntryTest, FolderThatCannotBeMadeFails) {
    // A folder below a plain file cannot exist.
    const std::string dir = testenv::makeTempDir("nofolder");
    std::ofstream(dir + "/file") << "x";
    platform::DesktopEntry e;
    e.name = "N";
    e.exec = {"/usr/bin/true"};
    EXPECT_EQ(platform::writeDesktopEntry(dir + "/file/sub", "app", e),
              platform::kDesktopEntryWriteFailed);
}

}  // namespace
