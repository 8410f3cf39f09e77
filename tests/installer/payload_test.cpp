#include "installer/app/payload.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "installer/app/manifest.h"
#include "installer/app/resources.h"
#include "installer/app/setupstate.h"
#include "isolation.h"
#include "support/test_env.h"

// The payload steps that need no payload: the temporary folder, the resource writer, the
// deletes, the trim and the free-space test. This program carries no payload archive, as a
// program built without zorva_installer_payload.

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

// Points TMPDIR somewhere for one case and restores it.
class TmpDirGuard {
public:
    explicit TmpDirGuard(const std::string& value) {
        const char* old = getenv("TMPDIR");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirGuard() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        gUnPackDirPath.clear();
    }

private:
    bool had_ = false;
    std::string old_;
};

bool hasStem(const std::string& path, const std::string& folder) {
    const std::string prefix = folder + "/Quendra_Zorva_TEMP.";
    return path.size() == prefix.size() + 6 && path.compare(0, prefix.size(), prefix) == 0;
}

TEST(UnpackDirTest, FreshPrivateFolderEachRun) {
    // Two runs give two folders, both named after the stem with random characters, owned by
    // this user, mode 0755; a TMPDIR ending in "/" gives one separator.
    const std::string tmp = testenv::makeTempDir("tmpdir");
    TmpDirGuard guard(tmp + "/");
    CreateUnpackDir();
    const std::string first = gUnPackDirPath;
    CreateUnpackDir();
    const std::string second = gUnPackDirPath;
    EXPECT_TRUE(hasStem(first, tmp)) << first;
    EXPECT_TRUE(hasStem(second, tmp)) << second;
    EXPECT_NE(first, second);
    for (const std::string& dir : {first, second}) {
        struct stat st {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

TEST(UnpackDirTest, PlantedLinkAtTheOldFixedNameIsLeftAlone) {
    // A link planted at "Quendra_Zorva_TEMP" is neither used nor changed, nor is its target.
    const std::string tmp = testenv::makeTempDir("planted");
    const std::string target = testenv::makeTempDir("plantedtarget");
    fs::create_directory_symlink(target, tmp + "/Quendra_Zorva_TEMP");
    TmpDirGuard guard(tmp);
    CreateUnpackDir();
    EXPECT_TRUE(hasStem(gUnPackDirPath, tmp)) << gUnPackDirPath;
    ASSERT_TRUE(UnpackResources() == false);  // no payload in this program
    EXPECT_TRUE(fs::is_symlink(tmp + "/Quendra_Zorva_TEMP"));
    EXPECT_EQ(fs::read_symlink(tmp + "/Quendra_Zorva_TEMP"), target);
    EXPECT_TRUE(fs::is_empty(target));
}

TEST(UnpackDirTest, UnusableTmpDirLeavesNoPath) {
    // A TMPDIR that does not exist gives no folder, and the resource writes then fail.
    const std::string tmp = testenv::makeTempDir("unusable");
    TmpDirGuard guard(tmp + "/missing");
    CreateUnpackDir();
    EXPECT_EQ(gUnPackDirPath, "");
    EXPECT_FALSE(UnpackResources());
}

TEST(UnpackResourcesTest, MissingArchiveFailsAfterTheLicencePage) {
    // Without the archive resource the licence page is written, the archive is not, and the
    // result is false; delTempFile then removes the folder.
    TmpDirGuard guard(testenv::makeTempDir("resources"));
    CreateUnpackDir();
    ASSERT_FALSE(gUnPackDirPath.empty());
    EXPECT_FALSE(UnpackResources());
    const std::string page = testenv::readFile(gUnPackDirPath + "/Quendra_Zorva_EULA.html");
    QFile resource(":/Install/Quendra_Zorva_EULA.html");
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(page, resource.readAll().toStdString());
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_FALSE(pathExists(gUnPackDirPath + "/SetupFiles.7z"));
    std::string manifest;
    EXPECT_FALSE(GetPayloadManifest(&manifest));
    EXPECT_FALSE(ExtractSetupFiles());
    const std::string dir = gUnPackDirPath;
    EXPECT_TRUE(delTempFile());
    EXPECT_FALSE(pathExists(dir));
    EXPECT_FALSE(delTempFile());
}

// A module of fixed resources.
class FakeModule : public ResourceModule {
public:
    std::map<uint16_t, std::string> resources;  // of type "SETUPFILES"
    bool find(const ResourceType& type, uint16_t id, ResourceData* out) const override {
        auto it = resources.find(id);
        if (type.name == nullptr || std::string(type.name) != "SETUPFILES" ||
            it == resources.end()) {
            return false;
        }
        out->data = reinterpret_cast<const uint8_t*>(it->second.data());
        out->size = it->second.size();
        return true;
    }
};

std::unique_ptr<UnPackItem> item(const std::string& path, uint16_t id) {
    auto entry = std::make_unique<UnPackItem>();
    entry->filePath = path;
    entry->resourceId = id;
    entry->resourceType = kResourceTypeSetupFiles;
    return entry;
}

TEST(UnPackFromResTest, WritesInOrderAndStopsAtTheFirstFailure) {
    // An empty list is false; entries are written in order, the first that fails (a missing or
    // empty resource) ends the walk, and the entries behind it are not written.
    const std::string dir = testenv::makeTempDir("unpack");
    FakeModule module;
    module.resources = {{1, "one"}, {2, "two"}, {3, ""}, {4, "four"}};
    UnPackFromRes writer(&module);
    EXPECT_FALSE(writer.UnPackFromList());
    EXPECT_FALSE(writer.AddToList(nullptr));
    ASSERT_TRUE(writer.AddToList(item(dir + "/a", 1)));
    ASSERT_TRUE(writer.AddToList(item(dir + "/b", 2)));
    EXPECT_EQ(writer.count(), 2);
    EXPECT_TRUE(writer.UnPackFromList());
    EXPECT_EQ(testenv::readFile(dir + "/a"), "one");
    EXPECT_EQ(testenv::readFile(dir + "/b"), "two");

    struct Case {
        const char* name;
        uint16_t failingId;
    };
    for (const Case& c : {Case{"missing resource", 9}, Case{"empty resource", 3}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(writer.ClearList());
        EXPECT_EQ(writer.count(), 0);
        fs::remove(dir + "/c");
        fs::remove(dir + "/d");
        writer.AddToList(item(dir + "/c", 1));
        writer.AddToList(item(dir + "/bad", c.failingId));
        writer.AddToList(item(dir + "/d", 4));
        EXPECT_FALSE(writer.UnPackFromList());
        EXPECT_TRUE(pathExists(dir + "/c"));
        EXPECT_FALSE(pathExists(dir + "/bad"));
        EXPECT_FALSE(pathExists(dir + "/d"));
    }
    UnPackFromRes noModule(nullptr);
    EXPECT_FALSE(noModule.UnPackToFile(kResourceTypeSetupFiles, 1, dir + "/e"));
    EXPECT_FALSE(pathExists(dir + "/e"));
}

TEST(UnPackFromResTest, ReplacesFilesButNeverWritesThroughALink) {
    // An existing file is replaced whole; a link at the path is refused and its target kept.
    const std::string dir = testenv::makeTempDir("replace");
    FakeModule module;
    module.resources = {{1, "new"}};
    UnPackFromRes writer(&module);
    writeFile(dir + "/file", "an older and longer content");
    EXPECT_TRUE(writer.UnPackToFile(kResourceTypeSetupFiles, 1, dir + "/file"));
    EXPECT_EQ(testenv::readFile(dir + "/file"), "new");
    writeFile(dir + "/target", "target");
    fs::create_symlink(dir + "/target", dir + "/link");
    EXPECT_FALSE(writer.UnPackToFile(kResourceTypeSetupFiles, 1, dir + "/link"));
    EXPECT_EQ(testenv::readFile(dir + "/target"), "target");
    EXPECT_FALSE(writer.UnPackToFile(kResourceTypeHtml, 1, dir + "/other"));
}

TEST(ExtractProgressTest, ItemNameBecomesTheTextAtEleven) {
    // Each item sets percent 11 and its path; a call without a name sets an empty text.
    SetProgress(3, "before");
    ExtractProgressCallback("SetupFiles/App/win7+_x64/ZorvaUtility");
    ProgressRecord record = gProgress.read();
    EXPECT_EQ(record.percent, 11);
    EXPECT_EQ(record.text, "SetupFiles/App/win7+_x64/ZorvaUtility");
    ExtractProgressCallback(nullptr);
    record = gProgress.read();
    EXPECT_EQ(record.percent, 11);
    EXPECT_EQ(record.text, "");
}

TEST(DeleteDirectoryTest, EmptyPathAndMissingFolderChangeNothing) {
    // Neither call touches the progress or the file system.
    SetProgress(42, "unchanged");
    const std::string dir = testenv::makeTempDir("nothing");
    DeleteDirectory("");
    DeleteDirectory(dir + "/missing");
    EXPECT_TRUE(fs::is_directory(dir));
    const ProgressRecord record = gProgress.read();
    EXPECT_EQ(record.percent, 42);
    EXPECT_EQ(record.text, "unchanged");
}

TEST(DeleteDirectoryTest, EachFileNamedWhileThePercentStaysExceptUnderDotFolders) {
    // Every file shows "正在删除文件<name>" while it still exists; files under ".hidden" show
    // nothing; the percent stays; the whole tree goes.
    const std::string root = testenv::makeTempDir("delete");
    writeFile(root + "/top.txt", "t");
    writeFile(root + "/sub/深层 文件.dll", "d");
    writeFile(root + "/.hidden/secret.txt", "s");
    writeFile(root + "/.hidden/inner/more.txt", "m");
    writeFile(root + "/sub/.dotfile", "f");
    SetProgress(90, "start");
    std::vector<std::string> shown;
    int hidden = 0;
    DeleteDirectoryWith(root, [&](const std::string& path) {
        const ProgressRecord record = gProgress.read();
        EXPECT_EQ(record.percent, 90);
        if (fs::is_directory(fs::symlink_status(root + "/" + path))) {
            return;
        }
        EXPECT_TRUE(pathExists(root + "/" + path));
        if (path.rfind(".hidden/", 0) == 0) {
            ++hidden;
            const std::string name = fs::path(path).filename();
            EXPECT_EQ(record.text.find(name), std::string::npos) << record.text;
        } else {
            shown.push_back(path + " -> " + record.text);
        }
    });
    EXPECT_FALSE(pathExists(root));
    EXPECT_EQ(hidden, 2);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"sub/.dotfile -> 正在删除文件.dotfile",
                                               "sub/深层 文件.dll -> 正在删除文件深层 文件.dll",
                                               "top.txt -> 正在删除文件top.txt"}));
    EXPECT_EQ(gProgress.read().percent, 90);
}

TEST(DeleteDirectoryTest, LinksAreRemovedAndTheirTargetsStay) {
    // Links to an outside folder and an outside file go; the folder and file stay, also when a
    // folder is swapped for a link to the outside between the listing and its removal.
    const std::string outside = testenv::makeTempDir("outside");
    writeFile(outside + "/precious", "keep");
    const std::string root = testenv::makeTempDir("linked");
    const std::string moved = testenv::makeTempDir("moved");
    fs::create_directory_symlink(outside, root + "/dirlink");
    fs::create_symlink(outside + "/precious", root + "/filelink");
    writeFile(root + "/swapped/inner", "i");
    DeleteDirectoryWith(root, [&](const std::string& path) {
        if (path == "swapped") {
            fs::rename(root + "/swapped", moved + "/swapped");
            fs::create_directory_symlink(outside, root + "/swapped");
        }
    });
    EXPECT_FALSE(pathExists(root));
    EXPECT_EQ(testenv::readFile(outside + "/precious"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(pathExists(moved + "/swapped/inner"));
}

TEST(ShellDeletePathTest, FilesFoldersAndMissingPaths) {
    // A file and a whole folder go; an empty or missing path is false.
    const std::string dir = testenv::makeTempDir("shell");
    writeFile(dir + "/file", "f");
    writeFile(dir + "/tree/a/b", "b");
    EXPECT_TRUE(ShellDeletePath(dir + "/file"));
    EXPECT_TRUE(ShellDeletePath(dir + "/tree"));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_FALSE(ShellDeletePath(dir + "/tree"));
    EXPECT_FALSE(ShellDeletePath(""));
}

TEST(RemoveTrailingBackslashTest, RemovesOneSeparatorAtMost) {
    // One trailing "/" goes, never more; other texts stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a//", "a/"}, {"a", "a"}, {"/", ""}, {"", ""}, {"/tmp/", "/tmp"}, {"a/b", "a/b"}};
    for (const auto& c : cases) {
        std::string text = c.first;
        RemoveTrailingBackslash(&text);
        EXPECT_EQ(text, c.second) << c.first;
    }
    RemoveTrailingBackslash(nullptr);
}

TEST(HasEnoughFreeSpaceTest, ThresholdIsOneHundredMebibytes) {
    // Exactly 104,857,600 free bytes suffice, one less does not, and a failed query is not
    // enough; the folder reaches the query.
    const std::vector<std::pair<int64_t, bool>> cases = {
        {104857600, true}, {104857599, false}, {-1, false}, {0, false}, {1LL << 40, true}};
    for (const auto& c : cases) {
        std::string asked;
        EXPECT_EQ(HasEnoughFreeSpaceWith("/some/folder",
                                         [&](const char* folder) {
                                             asked = folder;
                                             return c.first;
                                         }),
                  c.second)
            << c.first;
        EXPECT_EQ(asked, "/some/folder");
    }
    EXPECT_FALSE(HasEnoughFreeSpaceWith("/", nullptr));
    EXPECT_FALSE(HasEnoughFreeSpace(testenv::makeTempDir("free") + "/missing"));
}

TEST(HasEnoughFreeSpaceTest, EmptyHundredMebibyteTmpfsSufficesUntilOneByteIsWritten) {
    // On a real volume of exactly 100 MiB: true while empty, false once it holds one byte.
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    const std::string dir = testenv::makeTempDir("tmpfs");
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=104857600"), 0) << strerror(errno);
    EXPECT_TRUE(HasEnoughFreeSpace(dir));
    writeFile(dir + "/one", "x");
    EXPECT_FALSE(HasEnoughFreeSpace(dir));
    umount(dir.c_str());
}

}  // namespace
