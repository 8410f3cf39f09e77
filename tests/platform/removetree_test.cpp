#include "platform/filesystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// An outside folder with a file, which no removal may reach.
struct Outside {
    std::string dir;
    std::string file;
    explicit Outside(const std::string& stem) : dir(testenv::makeTempDir(stem)) {
        file = dir + "/precious";
        writeFile(file, "keep me");
    }
    bool intact() const { return testenv::readFile(file) == "keep me"; }
};

TEST(RemoveTreeTest, RemovesWholeTreeAndReportsEachEntryBeforeItGoes) {
    // Nested folders, an empty folder, hidden entries and an empty file all go; each entry is
    // reported once with its path from the root, a folder before its contents, while it exists.
    const std::string root = testenv::makeTempDir("tree");
    fs::create_directories(root + "/a/b");
    fs::create_directories(root + "/empty");
    fs::create_directories(root + "/.hidden");
    writeFile(root + "/a/b/deep", "x");
    writeFile(root + "/a/one", "1");
    writeFile(root + "/.hidden/secret", "s");
    writeFile(root + "/zero", "");
    std::vector<std::string> seen;
    std::vector<std::string> missingWhenReported;
    const bool ok = platform::removeTree(root.c_str(), [&](const platform::TreeEntry& entry) {
        seen.push_back(entry.path + (entry.isDirectory ? "/" : ""));
        if (!exists(root + "/" + entry.path)) {
            missingWhenReported.push_back(entry.path);
        }
        const size_t slash = entry.path.rfind('/');
        EXPECT_EQ(entry.name,
                  slash == std::string::npos ? entry.path : entry.path.substr(slash + 1));
    });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(missingWhenReported.empty());
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{".hidden/", ".hidden/secret", "a/", "a/b/",
                                                "a/b/deep", "a/one", "empty/", "zero"}));
    auto at = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p); };
    EXPECT_LT(at("a/"), at("a/b/"));
    EXPECT_LT(at("a/b/"), at("a/b/deep"));
}

TEST(RemoveTreeTest, MissingPathIsFalseAndFileOrLinkRootGoesItself) {
    // A missing path fails; a file at the root is removed; a link at the root is removed and its
    // target folder keeps everything.
    const std::string base = testenv::makeTempDir("roots");
    EXPECT_FALSE(platform::removeTree((base + "/missing").c_str()));
    EXPECT_FALSE(platform::removeTree(""));
    EXPECT_FALSE(platform::removeTree(nullptr));
    writeFile(base + "/file", "f");
    EXPECT_TRUE(platform::removeTree((base + "/file").c_str()));
    EXPECT_FALSE(exists(base + "/file"));
    Outside outside("rootlinktarget");
    fs::create_directory_symlink(outside.dir, base + "/link");
    EXPECT_TRUE(platform::removeTree((base + "/link").c_str()));
    EXPECT_FALSE(exists(base + "/link"));
    EXPECT_TRUE(outside.intact());
    // A trailing '/' does not lead through the link either.
    fs::create_directory_symlink(outside.dir, base + "/slashed");
    EXPECT_TRUE(platform::removeTree((base + "/slashed//").c_str()));
    EXPECT_FALSE(exists(base + "/slashed"));
    EXPECT_TRUE(outside.intact());
    // A folder named with a trailing '/' goes as well.
    fs::create_directories(base + "/dir/sub");
    EXPECT_TRUE(platform::removeTree((base + "/dir/").c_str()));
    EXPECT_FALSE(exists(base + "/dir"));
}

TEST(RemoveTreeTest, LinksInsideAreRemovedNeverFollowed) {
    // Links to an outside folder, an outside file and nowhere are removed themselves; what they
    // point at stays.
    Outside outside("linktargets");
    const std::string root = testenv::makeTempDir("links");
    fs::create_directories(root + "/sub");
    fs::create_directory_symlink(outside.dir, root + "/sub/dirlink");
    fs::create_symlink(outside.file, root + "/filelink");
    fs::create_symlink(root + "/nowhere", root + "/dangling");
    std::vector<std::string> links;
    EXPECT_TRUE(platform::removeTree(root.c_str(), [&](const platform::TreeEntry& entry) {
        if (!entry.isDirectory) {
            links.push_back(entry.path);
        }
    }));
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(outside.intact());
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"dangling", "filelink", "sub/dirlink"}));
}

TEST(RemoveTreeTest, FolderSwappedForLinkDuringWalkLeavesTargetAlone) {
    // Between the listing and its removal a folder becomes a link to an outside folder: the
    // link is removed and the outside folder keeps its file.
    Outside outside("swaptarget");
    const std::string root = testenv::makeTempDir("swap");
    const std::string moved = testenv::makeTempDir("swapmoved");
    fs::create_directories(root + "/victim");
    writeFile(root + "/victim/inner", "i");
    bool swapped = false;
    const bool ok = platform::removeTree(root.c_str(), [&](const platform::TreeEntry& entry) {
        if (entry.path == "victim" && !swapped) {
            ASSERT_TRUE(entry.isDirectory);
            fs::rename(root + "/victim", moved + "/victim");
            fs::create_directory_symlink(outside.dir, root + "/victim");
            swapped = true;
        }
    });
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(exists(root));
    EXPECT_TRUE(outside.intact());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(outside.dir)));
    // The folder moved away was no longer in the tree and stays as it was.
    EXPECT_EQ(testenv::readFile(moved + "/victim/inner"), "i");
}

}  // namespace
