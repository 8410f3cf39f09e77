/*
 * Checks the two halves of payload verification: ParsePayloadManifest turns text lines into
 * entries, and CheckUnpackedFiles compares such entries with a list of unpacked items and the
 * files on disk. The parser tests work on strings alone, while the last test builds a small tree
 * in a temporary folder. Good input is accepted, and tables of near misses are refused.
 */
#include "installer/app/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;

constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";  // RFC 1321: "abc"
constexpr const char* kMd5Empty = "d41d8cd98f00b204e9800998ecf8427e";

TEST(ManifestTest, ParsesLinesWithBlanksInPaths) {
    // Each line gives its MD5, size and the rest of the line as the path; a missing final line
    // feed is accepted.
    std::vector<ManifestEntry> entries;
    // The first path holds a blank, so only the first two blanks of a line may split it.
    const std::string text = std::string(kMd5Abc) + " 3 SetupFiles/App/a b/文件.txt\n" + kMd5Empty +
                             " 0 SetupFiles/Uninst/Uninst";
    ASSERT_TRUE(ParsePayloadManifest(text, &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].md5, kMd5Abc);
    EXPECT_EQ(entries[0].size, 3);
    EXPECT_EQ(entries[0].path, "SetupFiles/App/a b/文件.txt");
    EXPECT_EQ(entries[1].size, 0);
    EXPECT_EQ(entries[1].path, "SetupFiles/Uninst/Uninst");
}

TEST(ManifestTest, MalformedManifestsAreRefused) {
    // Anything but well-formed lines leaves no entries.
    const std::string md5(kMd5Abc);
    // A single bad line refuses the whole text, even after a good one, as in "empty line" and
    // "path twice". The huge size is above 9223372036854775807, the largest signed 64-bit value.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"empty line", md5 + " 3 a\n\n"},
        {"no path", md5 + " 3\n"},
        {"empty path", md5 + " 3 \n"},
        {"short md5", md5.substr(1) + " 3 a\n"},
        {"upper-case md5", "900150983CD24FB0D6963F7D28E17F72 3 a\n"},
        {"non-hex md5", "z00150983cd24fb0d6963f7d28e17f72 3 a\n"},
        {"negative size", md5 + " -3 a\n"},
        {"size with sign", md5 + " +3 a\n"},
        {"huge size", md5 + " 9999999999999999999 a\n"},
        {"no size", md5 + "  a\n"},
        {"path twice", md5 + " 3 a\n" + md5 + " 3 a\n"},
    };
    for (const auto& c : cases) {
        // Starts with one entry, so that the check for an empty list shows that a refusal clears
        // what was there.
        std::vector<ManifestEntry> entries(1);
        EXPECT_FALSE(ParsePayloadManifest(c.second, &entries)) << c.first;
        EXPECT_TRUE(entries.empty()) << c.first;
    }
    EXPECT_FALSE(ParsePayloadManifest(md5 + " 3 a\n", nullptr));
}

TEST(ManifestTest, UnpackedFilesMustMatchExactly) {
    // The unpacked items must be the manifest's paths, each a plain file of its size and MD5.
    const std::string dir = testenv::makeTempDir("check");
    writeFile(dir + "/SetupFiles/abc", "abc");
    writeFile(dir + "/SetupFiles/empty", "");
    // Same length as abc, so only the MD5 can tell them apart. The link below leads to the right
    // content, so it is refused for being a link.
    writeFile(dir + "/SetupFiles/abd", "abd");
    fs::create_symlink(dir + "/SetupFiles/abc", dir + "/SetupFiles/link");
    const std::vector<ManifestEntry> manifest = {{kMd5Abc, 3, "SetupFiles/abc"},
                                                 {kMd5Empty, 0, "SetupFiles/empty"}};
    // Listed in another order than the manifest, which makes no difference.
    const std::vector<std::string> items = {"SetupFiles/empty", "SetupFiles/abc"};
    EXPECT_TRUE(CheckUnpackedFiles(dir, manifest, items));

    struct Case {
        const char* name;
        std::vector<ManifestEntry> manifest;
        std::vector<std::string> items;
    };
    // An empty manifest is refused even though the empty item list matches it.
    const std::vector<Case> cases = {
        {"item not in the manifest",
         manifest,
         {"SetupFiles/empty", "SetupFiles/abc", "SetupFiles/abd"}},
        {"manifest file not unpacked", manifest, {"SetupFiles/abc"}},
        {"item twice", manifest, {"SetupFiles/abc", "SetupFiles/abc", "SetupFiles/empty"}},
        {"wrong size", {{kMd5Abc, 4, "SetupFiles/abc"}}, {"SetupFiles/abc"}},
        {"wrong md5", {{kMd5Abc, 3, "SetupFiles/abd"}}, {"SetupFiles/abd"}},
        {"missing file", {{kMd5Abc, 3, "SetupFiles/gone"}}, {"SetupFiles/gone"}},
        {"link in its place", {{kMd5Abc, 3, "SetupFiles/link"}}, {"SetupFiles/link"}},
        {"folder in its place", {{kMd5Empty, 0, "SetupFiles"}}, {"SetupFiles"}},
        {"empty manifest", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CheckUnpackedFiles(dir, c.manifest, c.items)) << c.name;
    }
}

}  // namespace
