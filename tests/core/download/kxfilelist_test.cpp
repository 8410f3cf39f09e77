// The download cache: what a scan lists, the names of cached files (checked against md5sum),
// look-ups, storing with and without room, eviction of the oldest, expiry by age and the
// maintenance operations.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/download/kxfilelist.h"
#include "support/test_env.h"
#include "util/base/kxwclock.h"
#include "util/crypto/kxwhex.h"

namespace {

void writeFile(const std::string& path, size_t size, char fill = 'x') {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

bool exists(const std::string& path) {
    return KXWPathExists(path.c_str()) != 0;
}

std::string md5sumOf(const std::string& text) {
    const std::string command = "printf '%s' '" + text + "' | md5sum";
    FILE* pipe = popen(command.c_str(), "r");
    char out[64] = {};
    if (pipe == nullptr || std::fgets(out, sizeof(out), pipe) == nullptr) {
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return "";
    }
    pclose(pipe);
    return std::string(out, 32);
}

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testenv::makeTempDir("cache");
        work = testenv::makeTempDir("work");
    }
    std::string dir;
    std::string work;
};

// A scan lists hex names only: "ab" (digest AB and fifteen zero bytes) and a full digest, not
// "abc", dot files, other names nor folders.
TEST_F(FileListTest, ScanListsHexNamesOnly) {
    writeFile(dir + "/ab", 3);
    writeFile(dir + "/abc", 5);
    writeFile(dir + "/d41d8cd98f00b204e9800998ecf8427e", 7);
    writeFile(dir + "/.ab", 11);
    writeFile(dir + "/zz", 13);
    KXWMakeDirs((dir + "/abcd").c_str());
    KXFileList cache;
    ASSERT_EQ(0, cache.Open(dir.c_str()));
    ASSERT_EQ(2, cache.GetCount());
    EXPECT_EQ(10, cache.GetTotalSize());
    const unsigned char ab[16] = {0xAB};
    const int32_t index = cache.FindByDigest(ab);
    ASSERT_GE(index, 0);
    KXFileNode node{};
    ASSERT_EQ(0, cache.GetNode(index, &node));
    EXPECT_EQ(3, node.size);
    EXPECT_EQ(0, cache.Lookup(nullptr, ""));  // the empty key's digest is listed
}

// Stored files are named after md5sum of their key; a miss still writes the path; the
// source is moved, and a second key of the same file finds it.
TEST_F(FileListTest, PutNamesFilesByKeyDigest) {
    KXFileList cache;
    ASSERT_EQ(0, cache.Open(dir.c_str()));
    for (const std::string key :
         {"", "download_any_file_http://h/a.jpg", "cloud_snapshot_d_7_1_0"}) {
        char path[ZORVA_PATH_SIZE] = {};
        EXPECT_EQ(-1, cache.Lookup(path, key.c_str()));
        const std::string expected = dir + "/" + md5sumOf(key);
        EXPECT_EQ(expected, path);
        const std::string source = work + "/src";
        writeFile(source, 4, 'k');
        ASSERT_EQ(0, cache.Put(source.c_str(), key.c_str(), 0));
        EXPECT_FALSE(exists(source));
        EXPECT_EQ("kkkk", testenv::readFile(expected));
        EXPECT_EQ(0, cache.Lookup(nullptr, key.c_str()));
    }
    EXPECT_EQ(dir + "/d41d8cd98f00b204e9800998ecf8427e", dir + "/" + md5sumOf(""));
    EXPECT_EQ(12, cache.GetTotalSize());
    EXPECT_EQ(-1, cache.Put((work + "/missing").c_str(), "k", 0));
    EXPECT_EQ(-1, cache.Put((work + "/missing").c_str(), nullptr, 0));
}

// With eviction, a 10 MB maximum, 9 MB listed and a 4 MB file: the oldest go until the total
// is at most 10 MB; a file above the maximum is refused (-2) and stays where it was.
TEST_F(FileListTest, EvictsOldestToFit) {
    constexpr size_t kMb = 1000 * 1000;
    KXFileList cache;
    ASSERT_EQ(0, cache.Open(dir.c_str()));
    cache.SetLimits(10 * kMb, -1, 1);
    for (int i = 0; i < 3; ++i) {
        const std::string source = work + "/part" + std::to_string(i);
        writeFile(source, 3 * kMb);
        ASSERT_EQ(0, cache.Put(source.c_str(), ("k" + std::to_string(i)).c_str(), 0));
    }
    EXPECT_EQ(static_cast<int64_t>(9 * kMb), cache.GetTotalSize());
    const std::string big = work + "/big";
    writeFile(big, 4 * kMb);
    ASSERT_EQ(0, cache.Put(big.c_str(), "big", 0));
    EXPECT_EQ(static_cast<int64_t>(10 * kMb), cache.GetTotalSize());
    EXPECT_EQ(-1, cache.Lookup(nullptr, "k0"));
    char path[ZORVA_PATH_SIZE];
    cache.Lookup(path, "k0");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(0, cache.Lookup(nullptr, "k1"));
    EXPECT_EQ(0, cache.Lookup(nullptr, "big"));

    const std::string huge = work + "/huge";
    writeFile(huge, 11 * kMb);
    EXPECT_EQ(-2, cache.Put(huge.c_str(), "huge", 0));
    EXPECT_TRUE(exists(huge));
    // Without eviction a file that does not fit under the maximum is refused.
    cache.SetLimits(10 * kMb, -1, 0);
    const std::string small = work + "/small";
    writeFile(small, 1);
    EXPECT_EQ(-2, cache.Put(small.c_str(), "small", 0));
    cache.SetLimits(-1, -1, 0);
    EXPECT_EQ(0, cache.Put(small.c_str(), "small", 0));
}

int64_t g_now = 0;
int64_t fakeNow() {
    return g_now;
}

// Expiry by whole days with an injected time: every node at least that old goes, also
// neighbours of removed ones; a maximum age applies on Put.
TEST_F(FileListTest, ExpiresByAge) {
    KXFileList cache;
    ASSERT_EQ(0, cache.Open(dir.c_str()));
    for (const char* key : {"a", "b", "c"}) {
        const std::string source = work + "/" + key;
        writeFile(source, 2);
        ASSERT_EQ(0, cache.Put(source.c_str(), key, 0));
    }
    cache.SetClock(&fakeNow);
    g_now = KXWTime() + 86400 * 2 - 60;  // not yet two whole days
    ASSERT_EQ(0, cache.ExpireOlderThan(2));
    EXPECT_EQ(3, cache.GetCount());
    g_now = KXWTime() + 86400 * 2 + 5;
    ASSERT_EQ(0, cache.ExpireOlderThan(2));
    EXPECT_EQ(0, cache.GetCount());
    EXPECT_EQ(0, cache.GetTotalSize());
    char path[ZORVA_PATH_SIZE];
    cache.Lookup(path, "b");
    EXPECT_FALSE(exists(path));

    // A maximum age expires the old entries before a new one is stored.
    const std::string early = work + "/e";
    writeFile(early, 2);
    ASSERT_EQ(0, cache.Put(early.c_str(), "e", 0));
    cache.SetLimits(-1, 1, 0);
    const std::string source = work + "/d";
    writeFile(source, 2);
    EXPECT_EQ(0, cache.Put(source.c_str(), "d", 0));
    EXPECT_EQ(1, cache.GetCount());
    EXPECT_EQ(-1, cache.Lookup(nullptr, "e"));
    EXPECT_EQ(0, cache.Lookup(nullptr, "d"));
}

// Remove, Rename (refused onto a listed key), RemoveAt (file stays), FindOldest, Clear.
TEST_F(FileListTest, MaintenanceOperations) {
    KXFileList cache;
    ASSERT_EQ(0, cache.Open(dir.c_str()));
    EXPECT_EQ(-1, cache.FindOldest());
    for (const char* key : {"a", "b", "c"}) {
        const std::string source = work + "/" + key;
        writeFile(source, 5);
        ASSERT_EQ(0, cache.Put(source.c_str(), key, 0));
    }
    EXPECT_EQ(0, cache.FindOldest());
    EXPECT_EQ(-3, cache.Rename("a", "b"));
    EXPECT_EQ(-1, cache.Rename("zz", "yy"));
    ASSERT_EQ(0, cache.Rename("a", "a2"));
    char path[ZORVA_PATH_SIZE];
    EXPECT_EQ(0, cache.Lookup(path, "a2"));
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(-1, cache.Lookup(path, "a"));
    EXPECT_FALSE(exists(path));
    ASSERT_EQ(0, cache.Remove("b"));
    EXPECT_EQ(-1, cache.Remove("b"));
    cache.Lookup(path, "b");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(-1, cache.RemoveAt(5));
    cache.Lookup(path, "c");
    ASSERT_EQ(0, cache.RemoveAt(cache.GetCount() - 1));
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(5, cache.GetTotalSize());
    EXPECT_EQ(0, cache.Clear());
    EXPECT_FALSE(exists(dir));
    EXPECT_EQ(0, cache.GetCount());
    EXPECT_EQ(0, cache.GetTotalSize());
}

// A folder that cannot be made (under a regular file) fails the open.
TEST_F(FileListTest, OpenFailsUnderAFile) {
    writeFile(work + "/plain", 1);
    KXFileList cache;
    EXPECT_EQ(-1, cache.Open((work + "/plain/cache").c_str()));
    EXPECT_EQ(-1, cache.Open(nullptr));
}

}  // namespace

namespace {

// The core's set-up opens the download cache on the data folder's "cache" folder, so the
// snapshot and file helpers find what earlier runs stored there.
TEST(FileCacheSetup, OpensOnTheDataFolder) {
    const std::string data = testenv::makeTempDir("data");
    KXWMakeDirs((data + "/cache").c_str());
    const std::string key = "cloud_snapshot_d_0_5_0";
    unsigned char digest[16];
    KXFileList::Digest(key.c_str(), digest);
    char hex[33];
    KXWHexPrint(digest, 16, hex);
    std::ofstream(data + "/cache/" + hex) << "jpg";
    ZorvaAppContextInternal context;
    std::snprintf(context.GetDataPath(), ZORVA_PATH_SIZE, "%s", data.c_str());
    ASSERT_EQ(0, context.SetupFileCache());
    ASSERT_NE(nullptr, context.GetFileCache());
    char path[ZORVA_PATH_SIZE];
    EXPECT_EQ(0, context.GetFileCache()->Lookup(path, key.c_str()));
    EXPECT_EQ(data + "/cache/" + hex, path);

    // A data folder under a regular file: the step fails, the cache stays (empty).
    std::ofstream(data + "/file") << "x";
    ZorvaAppContextInternal broken;
    std::snprintf(broken.GetDataPath(), ZORVA_PATH_SIZE, "%s/file", data.c_str());
    EXPECT_EQ(-1, broken.SetupFileCache());
    ASSERT_NE(nullptr, broken.GetFileCache());
    EXPECT_EQ(-1, broken.GetFileCache()->Lookup(nullptr, key.c_str()));
}

}  // namespace
