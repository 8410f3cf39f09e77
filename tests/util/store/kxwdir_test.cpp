#include "util/store/kxwdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

bool isDir(const std::string& path) {
    return fs::is_directory(path);
}

TEST(KxwDirTest, MakeDirsCreatesEveryLevelAndRepeats) {
    // Nested folders are all created, a second call succeeds, and a trailing '/' is accepted.
    std::string base = testenv::makeTempDir("mkdirs");
    std::string path = base + "/a/b/c/";
    EXPECT_EQ(KXWMakeDirs(path.c_str()), 0);
    EXPECT_TRUE(isDir(base + "/a"));
    EXPECT_TRUE(isDir(base + "/a/b"));
    EXPECT_TRUE(isDir(base + "/a/b/c"));
    EXPECT_EQ(KXWMakeDirs(path.c_str()), 0);
    EXPECT_EQ(KXWMakeDirs((base + "/d//e").c_str()), 0);
    EXPECT_TRUE(isDir(base + "/d/e"));
}

TEST(KxwDirTest, MakeDirsRefusesBadPaths) {
    // Null, empty, over-long paths and paths running through a file fail with -1.
    std::string base = testenv::makeTempDir("mkdirsbad");
    EXPECT_EQ(KXWMakeDirs(nullptr), -1);
    EXPECT_EQ(KXWMakeDirs(""), -1);

    // 255 characters are accepted, 256 refused (and nothing is created).
    std::string prefix = base + "/";
    std::string ok = prefix + std::string(255 - prefix.size(), 'k');
    ASSERT_EQ(ok.size(), 255u);
    EXPECT_EQ(KXWMakeDirs(ok.c_str()), 0);
    EXPECT_TRUE(isDir(ok));
    std::string tooLong = prefix + std::string(256 - prefix.size(), 'l');
    EXPECT_EQ(KXWMakeDirs(tooLong.c_str()), -1);
    EXPECT_FALSE(fs::exists(tooLong));

    writeFile(base + "/file", 1);
    EXPECT_EQ(KXWMakeDirs((base + "/file/sub").c_str()), -1);
    EXPECT_EQ(KXWMakeDirs((base + "/file").c_str()), -1);
}

TEST(KxwDirTest, MakeParentDirsCutsAtLastSlash) {
    // The folder part is returned and created; a bare name gives an empty folder.
    std::string base = testenv::makeTempDir("parent");
    char folder[KXW_MAX_PATH] = "unchanged";
    std::string path = base + "/p/q/file.txt";
    EXPECT_EQ(KXWMakeParentDirs(path.c_str(), folder), 0);
    EXPECT_EQ(std::string(folder), base + "/p/q");
    EXPECT_TRUE(isDir(base + "/p/q"));
    EXPECT_FALSE(fs::exists(path));

    EXPECT_EQ(KXWMakeParentDirs("file.txt", folder), 0);
    EXPECT_EQ(std::string(folder), "");
    EXPECT_EQ(KXWMakeParentDirs(nullptr, folder), -1);
}

TEST(KxwDirTest, MakeUniquePathTable) {
    // The first free "(n)" name, with the extension taken from the file's own name only.
    struct Case {
        std::vector<std::string> existing;  // files (folders are made along the way)
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "photo.jpg", "photo.jpg"},
        {{"photo.jpg"}, "photo.jpg", "photo(1).jpg"},
        {{"photo.jpg", "photo(1).jpg"}, "photo.jpg", "photo(2).jpg"},
        {{"notes"}, "notes", "notes(1)"},
        {{"x.y/notes"}, "x.y/notes", "x.y/notes(1)"},
        {{"x.y/photo.jpg"}, "x.y/photo.jpg", "x.y/photo(1).jpg"},
        {{"a.b.c"}, "a.b.c", "a.b(1).c"},
    };
    for (const Case& c : cases) {
        std::string base = testenv::makeTempDir("unique");
        for (const std::string& name : c.existing) {
            fs::create_directories(fs::path(base + "/" + name).parent_path());
            writeFile(base + "/" + name, 1);
        }
        char output[KXW_MAX_PATH] = {};
        std::string input = base + "/" + c.input;
        EXPECT_EQ(KXWMakeUniquePath(input.c_str(), output), 0) << c.input;
        EXPECT_EQ(std::string(output), base + "/" + c.expected) << c.input;
    }
}

TEST(KxwDirTest, MakeUniquePathNeverOverflows) {
    // A candidate that would pass 259 characters is refused instead of written.
    std::string base = testenv::makeTempDir("uniquelong");
    std::string path = base + "/" + std::string(257 - base.size() - 1 - 4, 'n') + ".jpg";
    ASSERT_EQ(path.size(), 257u);
    writeFile(path, 1);
    char output[KXW_MAX_PATH];
    std::memset(output, 'z', sizeof(output));
    EXPECT_EQ(KXWMakeUniquePath(path.c_str(), output), -1);
    EXPECT_EQ(output[0], 'z');
    EXPECT_EQ(KXWMakeUniquePath(nullptr, output), -1);
}

TEST(KxwDirTest, PathStatAndExists) {
    // Size, folder flag, base name and a creation time of "now" are reported; absent is -1.
    std::string base = testenv::makeTempDir("stat");
    std::string file = base + "/clip.mp4";
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    writeFile(file, 1234);
    fs::create_directory(base + "/sub");
    int64_t after = static_cast<int64_t>(std::time(nullptr));

    KXWDirEntry entry;
    KXWDirInit(&entry);
    ASSERT_EQ(KXWPathStat(&entry, file.c_str()), 0);
    EXPECT_EQ(entry.size, 1234);
    EXPECT_EQ(entry.attributes & KXW_ATTRIBUTE_DIRECTORY, 0);
    EXPECT_STREQ(entry.name, "clip.mp4");
    EXPECT_GE(entry.time, before - 1);
    EXPECT_LE(entry.time, after + 1);

    ASSERT_EQ(KXWPathStat(&entry, (base + "/sub").c_str()), 0);
    EXPECT_NE(entry.attributes & KXW_ATTRIBUTE_DIRECTORY, 0);
    EXPECT_STREQ(entry.name, "sub");

    EXPECT_EQ(KXWPathStat(&entry, (base + "/missing").c_str()), -1);
    EXPECT_EQ(KXWPathExists(file.c_str()), 1);
    EXPECT_EQ(KXWPathExists((base + "/missing").c_str()), 0);
    EXPECT_EQ(KXWPathExists(nullptr), 0);
}

TEST(KxwDirTest, PathBaseName) {
    // The text after the last '/', or -1 when there is none.
    char output[KXW_MAX_PATH] = "unchanged";
    EXPECT_EQ(KXWPathBaseName("a/b/c.txt", output), 0);
    EXPECT_STREQ(output, "c.txt");
    EXPECT_EQ(KXWPathBaseName("a/b/", output), 0);
    EXPECT_STREQ(output, "");
    std::strcpy(output, "unchanged");
    EXPECT_EQ(KXWPathBaseName("plain", output), -1);
    EXPECT_STREQ(output, "unchanged");
    EXPECT_EQ(KXWPathBaseName(nullptr, output), -1);
}

std::set<std::string> enumerate(const std::string& pattern) {
    std::set<std::string> names;
    KXWDirEntry entry;
    KXWDirInit(&entry);
    if (KXWDirFirst(pattern.c_str(), &entry) == 0) {
        do {
            names.insert(entry.name);
        } while (KXWDirNext(pattern.c_str(), &entry) == 0);
    }
    EXPECT_EQ(KXWDirEnd(&entry), 0);
    EXPECT_EQ(entry.handle, 0u);
    return names;
}

TEST(KxwDirTest, EnumerationPatterns) {
    // Wildcards select by name; "*.*" and "name.*" also match names without a full stop.
    std::string base = testenv::makeTempDir("enum");
    for (const char* name : {"a.txt", "b.txt", "c.jpg", "README", "photo", "photos"}) {
        writeFile(base + "/" + name, 1);
    }
    fs::create_directory(base + "/sub");
    using Names = std::set<std::string>;
    EXPECT_EQ(enumerate(base + "/*.txt"), (Names{"a.txt", "b.txt"}));
    EXPECT_EQ(enumerate(base + "/?.jpg"), (Names{"c.jpg"}));
    EXPECT_EQ(enumerate(base + "/photo.*"), (Names{"photo"}));
    EXPECT_EQ(enumerate(base + "/*.*"),
              (Names{".", "..", "a.txt", "b.txt", "c.jpg", "README", "photo", "photos", "sub"}));
    EXPECT_EQ(enumerate(base + "/*"), enumerate(base + "/*.*"));
    EXPECT_EQ(enumerate(base + "/sub"), (Names{"sub"}));
}

TEST(KxwDirTest, EnumerationFailures) {
    // No match or no folder gives -1 with no handle left open.
    std::string base = testenv::makeTempDir("enumfail");
    KXWDirEntry entry;
    KXWDirInit(&entry);
    EXPECT_EQ(KXWDirFirst((base + "/*.none").c_str(), &entry), -1);
    EXPECT_EQ(entry.handle, 0u);
    EXPECT_EQ(KXWDirFirst((base + "/missing/*").c_str(), &entry), -1);
    EXPECT_EQ(entry.handle, 0u);
    EXPECT_EQ(KXWDirFirst(nullptr, &entry), -1);
    EXPECT_EQ(KXWDirNext("*", &entry), -1);
    EXPECT_EQ(KXWDirClose(&entry), 0);
}

TEST(KxwDirTest, NextAtEndKeepsHandleUntilEnd) {
    // After the last match the handle stays open; KXWDirClose closes it.
    std::string base = testenv::makeTempDir("enumend");
    writeFile(base + "/only.txt", 3);
    KXWDirEntry entry;
    KXWDirInit(&entry);
    ASSERT_EQ(KXWDirFirst((base + "/*.txt").c_str(), &entry), 0);
    EXPECT_STREQ(entry.name, "only.txt");
    EXPECT_EQ(entry.size, 3);
    EXPECT_EQ(KXWDirNext(nullptr, &entry), -1);
    EXPECT_NE(entry.handle, 0u);
    EXPECT_EQ(KXWDirClose(&entry), 0);
    EXPECT_EQ(entry.handle, 0u);
}

TEST(KxwDirTest, ListFilesInBatches) {
    // Five files in batches of two give 2, 2, 1, each file once, folders skipped.
    std::string base = testenv::makeTempDir("batch");
    std::set<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        std::string name = "f" + std::to_string(i) + ".dat";
        writeFile(base + "/" + name, static_cast<size_t>(10 + i));
        expected.insert(name);
    }
    fs::create_directory(base + "/folder");
    std::string pattern = base + "/*";
    KXWDirEntry entry;
    KXWDirInit(&entry);
    KXWDirListRecord records[2];
    std::set<std::string> seen;
    std::vector<int> counts;
    for (int call = 0; call < 3; ++call) {
        int n = KXWDirListFiles(pattern.c_str(), records, 2, &entry);
        counts.push_back(n);
        for (int i = 0; i < n; ++i) {
            std::string name = records[i].name;
            EXPECT_TRUE(seen.insert(name).second) << name << " delivered twice";
            EXPECT_EQ(records[i].size, 10 + (name[1] - '0'));
        }
    }
    EXPECT_EQ(counts, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(entry.handle, 0u);
    // A new round starts from the beginning.
    EXPECT_EQ(KXWDirListFiles(pattern.c_str(), records, 2, &entry), 2);
    KXWDirClose(&entry);
}

TEST(KxwDirTest, ListFilesEdgeCases) {
    // An exact multiple ends with an empty batch; bad arguments and no match give -1.
    std::string base = testenv::makeTempDir("batchedge");
    for (int i = 0; i < 4; ++i) {
        writeFile(base + "/g" + std::to_string(i), 1);
    }
    std::string pattern = base + "/g*";
    KXWDirEntry entry;
    KXWDirInit(&entry);
    KXWDirListRecord records[2];
    EXPECT_EQ(KXWDirListFiles(pattern.c_str(), records, 2, &entry), 2);
    EXPECT_EQ(KXWDirListFiles(pattern.c_str(), records, 2, &entry), 2);
    EXPECT_EQ(KXWDirListFiles(pattern.c_str(), records, 2, &entry), 0);
    EXPECT_EQ(entry.handle, 0u);
    EXPECT_EQ(KXWDirListFiles((base + "/none*").c_str(), records, 2, &entry), -1);
    EXPECT_EQ(KXWDirListFiles(pattern.c_str(), records, 0, &entry), -1);
    EXPECT_EQ(KXWDirListFiles(nullptr, records, 2, &entry), -1);
}

TEST(KxwDirTest, DirSizeCountsFilesOnly) {
    // Sizes of the matching files are summed; folders add nothing; no match is -1.
    std::string base = testenv::makeTempDir("size");
    writeFile(base + "/a", 100);
    writeFile(base + "/b", 23);
    fs::create_directory(base + "/sub");
    writeFile(base + "/sub/c", 1000);
    KXWDirEntry entry;
    KXWDirInit(&entry);
    EXPECT_EQ(KXWDirSize((base + "/*").c_str(), &entry), 123);
    EXPECT_EQ(entry.handle, 0u);
    EXPECT_EQ(KXWDirSize((base + "/zzz*").c_str(), &entry), -1);
    EXPECT_EQ(KXWDirSize(nullptr, &entry), -1);
}

TEST(KxwDirTest, FindOldestAmongFolders) {
    // The oldest and newest folders by creation time; ".", "..", and files do not count.
    std::string base = testenv::makeTempDir("oldest");
    // Times have whole-second resolution, so the folders are made a little over a second apart.
    fs::create_directory(base + "/first");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::create_directory(base + "/second");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::create_directory(base + "/third");
    writeFile(base + "/newer-file", 1);
    char oldest[KXW_MAX_PATH] = {};
    char newest[KXW_MAX_PATH] = {};
    KXWDirEntry entry;
    KXWDirInit(&entry);
    ASSERT_EQ(KXWDirFindOldest((base + "/*").c_str(), oldest, newest, &entry), 0);
    EXPECT_STREQ(oldest, "first");
    EXPECT_STREQ(newest, "third");

    std::string empty = testenv::makeTempDir("oldestempty");
    writeFile(empty + "/file", 1);
    EXPECT_EQ(KXWDirFindOldest((empty + "/*").c_str(), oldest, newest, &entry), -1);
}

TEST(KxwDirTest, RemoveDirFilesKeepsSubfolders) {
    // Files directly inside go; subfolders, their content and the folder itself stay.
    std::string base = testenv::makeTempDir("remove");
    writeFile(base + "/one", 1);
    writeFile(base + "/two", 2);
    fs::create_directory(base + "/keep");
    writeFile(base + "/keep/inner", 3);
    EXPECT_EQ(KXWRemoveDirFiles(base.c_str()), 0);
    EXPECT_FALSE(fs::exists(base + "/one"));
    EXPECT_FALSE(fs::exists(base + "/two"));
    EXPECT_TRUE(isDir(base + "/keep"));
    EXPECT_TRUE(fs::exists(base + "/keep/inner"));
    EXPECT_TRUE(isDir(base));
    EXPECT_EQ(KXWRemoveDirFiles((base + "/missing").c_str()), -1);
    EXPECT_EQ(KXWRemoveDirFiles(nullptr), -1);
}

TEST(KxwDirTest, RemoveDirRemovesTree) {
    // The folder goes with everything in it; a missing one is -1.
    std::string base = testenv::makeTempDir("tree");
    fs::create_directories(base + "/x/y");
    writeFile(base + "/x/y/z", 5);
    EXPECT_EQ(KXWRemoveDir((base + "/x").c_str()), 0);
    EXPECT_FALSE(fs::exists(base + "/x"));
    EXPECT_EQ(KXWRemoveDir((base + "/x").c_str()), -1);
    EXPECT_EQ(KXWRemoveDir(nullptr), -1);
}

TEST(KxwDirTest, DiskFreeBytes) {
    // The temporary folder's volume has free space; a missing path gives -1.
    std::string base = testenv::makeTempDir("free");
    EXPECT_GT(KXWDiskFreeBytes(base.c_str()), 0);
    EXPECT_EQ(KXWDiskFreeBytes((base + "/missing").c_str()), -1);
    EXPECT_EQ(KXWDiskFreeBytes(nullptr), -1);
}

}  // namespace
