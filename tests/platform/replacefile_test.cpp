#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/test_env.h"

namespace {

// What the folder holds besides the given names (a temporary file left behind shows here).
std::vector<std::string> others(const std::string& dir, const std::vector<std::string>& known) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        bool listed = false;
        for (const std::string& k : known) {
            listed = listed || k == name;
        }
        if (!listed) {
            names.push_back(name);
        }
    }
    return names;
}

// A new file, a replaced one, an empty one; the mode is the one asked for, whatever the umask.
TEST(ReplaceFileTest, WritesWholeFileWithItsMode) {
    const std::string dir = testenv::makeTempDir("replace");
    const std::string path = dir + "/picture.jpg";
    const mode_t mask = umask(077);
    const struct {
        std::string data;
        unsigned mode;
    } cases[] = {{"first", 0644}, {std::string(300000, 'x'), 0600}, {"", 0640}};
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::replaceFile(path.c_str(), c.data.data(), c.data.size(), c.mode));
        EXPECT_EQ(c.data, testenv::readFile(path));
        struct stat st {};
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(c.mode, st.st_mode & 07777);
    }
    umask(mask);
    EXPECT_TRUE(others(dir, {"picture.jpg"}).empty());
}

// A link at the path is replaced, never written through; a missing folder fails and leaves
// nothing; the earlier file stays when the new one cannot be put in its place.
TEST(ReplaceFileTest, NeverWritesThroughLinksAndFailsCleanly) {
    const std::string dir = testenv::makeTempDir("replacelink");
    testenv::writeFile(dir + "/outside", "keep me");
    ASSERT_EQ(0, symlink((dir + "/outside").c_str(), (dir + "/link").c_str()));
    ASSERT_TRUE(platform::replaceFile((dir + "/link").c_str(), "new", 3, 0644));
    EXPECT_EQ("keep me", testenv::readFile(dir + "/outside"));
    EXPECT_EQ("new", testenv::readFile(dir + "/link"));
    struct stat st {};
    ASSERT_EQ(0, lstat((dir + "/link").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));

    EXPECT_FALSE(platform::replaceFile((dir + "/missing/file").c_str(), "x", 1, 0644));
    EXPECT_FALSE(platform::replaceFile(nullptr, "x", 1, 0644));
    EXPECT_FALSE(platform::replaceFile((dir + "/null").c_str(), nullptr, 1, 0644));

    // A folder in the way: rename cannot put a file over it.
    ASSERT_EQ(0, mkdir((dir + "/busy").c_str(), 0755));
    testenv::writeFile(dir + "/busy/inside", "kept");
    EXPECT_FALSE(platform::replaceFile((dir + "/busy").c_str(), "x", 1, 0644));
    EXPECT_EQ("kept", testenv::readFile(dir + "/busy/inside"));
    EXPECT_EQ((std::vector<std::string>{}), others(dir, {"outside", "link", "busy"}));
}

}  // namespace
