#include "util/store/kxwfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_env.h"
#include "util/container/kxwbytebuffer.h"
#include "util/store/kxwdir.h"

namespace {

namespace fs = std::filesystem;

std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return data;
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

class KxwFileKinds : public testing::TestWithParam<int32_t> {};

TEST_P(KxwFileKinds, ReadPastEndGivesShortCountThenEnd) {
    // 100 bytes asked 30 before the end give those 30 bytes, and the next read the end code.
    std::string dir = testenv::makeTempDir("fileread");
    std::string path = dir + "/data.bin";
    std::string data = pattern(130);
    writeFile(path, data);
    KXWFile file{};
    ASSERT_EQ(KXWFileOpen(path.c_str(), "r", GetParam(), &file), 0);
    EXPECT_EQ(KXWFileSeek(100, KXW_SEEK_START, &file), 100);
    char buffer[100] = {};
    ASSERT_EQ(KXWFileRead(buffer, 100, &file), 30);
    EXPECT_EQ(std::string(buffer, 30), data.substr(100));
    EXPECT_EQ(KXWFileRead(buffer, 100, &file), KXW_FILE_EOF);
    // After seeking back the bytes are there again.
    EXPECT_EQ(KXWFileSeek(-130, KXW_SEEK_END, &file), 0);
    ASSERT_EQ(KXWFileRead(buffer, 100, &file), 100);
    EXPECT_EQ(std::string(buffer, 100), data.substr(0, 100));
    EXPECT_EQ(KXWFileSeek(10, KXW_SEEK_CURRENT, &file), 110);
    EXPECT_EQ(KXWFileClose(&file), 0);
}

TEST_P(KxwFileKinds, WriteThenStat) {
    // What is written is read back whole, and the open file's size is reported.
    std::string dir = testenv::makeTempDir("filewrite");
    std::string path = dir + "/out.bin";
    std::string data = pattern(5000);
    KXWFile file{};
    ASSERT_EQ(KXWFileOpen(path.c_str(), "w", GetParam(), &file), 0);
    EXPECT_EQ(KXWFileWrite(data.data(), static_cast<int>(data.size()), &file), 5000);
    KXWDirEntry entry{};
    ASSERT_EQ(KXWFileStat(&entry, &file), 0);
    EXPECT_EQ(entry.size, 5000);
    EXPECT_EQ(KXWFileClose(&file), 0);
    EXPECT_EQ(testenv::readFile(path), data);
    // A closed file refuses further use.
    EXPECT_EQ(KXWFileClose(&file), -1);
    EXPECT_EQ(KXWFileWrite(data.data(), 1, &file), -1);
    EXPECT_EQ(KXWFileSeek(0, KXW_SEEK_START, &file), -1);
}

INSTANTIATE_TEST_SUITE_P(StreamAndDescriptor, KxwFileKinds,
                         testing::Values(KXW_FILE_KIND_STREAM, KXW_FILE_KIND_DESCRIPTOR));

TEST(KxwFileTest, OpenRefusesBadArguments) {
    // Unknown modes and kinds, missing files, over-long and null paths fail with -1.
    std::string dir = testenv::makeTempDir("fileopen");
    std::string path = dir + "/exists";
    writeFile(path, "x");
    std::string tooLong = dir + "/" + std::string(260 - dir.size(), 'p');
    std::string missing = dir + "/missing";
    std::string noFolder = dir + "/no/such/folder";
    struct Case {
        const char* path;
        const char* mode;
        int32_t kind;
    };
    const Case cases[] = {
        {path.c_str(), "rb", KXW_FILE_KIND_STREAM},
        {path.c_str(), "a", KXW_FILE_KIND_STREAM},
        {path.c_str(), "r", 2},
        {missing.c_str(), "r", KXW_FILE_KIND_STREAM},
        {missing.c_str(), "r", KXW_FILE_KIND_DESCRIPTOR},
        {noFolder.c_str(), "w", KXW_FILE_KIND_STREAM},
        {tooLong.c_str(), "w", KXW_FILE_KIND_STREAM},
        {nullptr, "r", KXW_FILE_KIND_STREAM},
        {path.c_str(), nullptr, KXW_FILE_KIND_STREAM},
    };
    for (const Case& c : cases) {
        KXWFile file{};
        EXPECT_EQ(KXWFileOpen(c.path, c.mode, c.kind, &file), -1)
            << (c.mode ? c.mode : "(null)") << " " << c.kind;
    }
    EXPECT_FALSE(fs::exists(tooLong));
}

TEST(KxwFileTest, StreamWriteTruncatesDescriptorWriteDoesNot) {
    // "w" on a stream empties the file; on a descriptor it overwrites in place.
    std::string dir = testenv::makeTempDir("filetrunc");
    std::string path = dir + "/t.txt";
    writeFile(path, "abcdef");
    KXWFile file{};
    ASSERT_EQ(KXWFileOpen(path.c_str(), "w", KXW_FILE_KIND_DESCRIPTOR, &file), 0);
    EXPECT_EQ(KXWFileWrite("XY", 2, &file), 2);
    ASSERT_EQ(KXWFileClose(&file), 0);
    EXPECT_EQ(testenv::readFile(path), "XYcdef");
    ASSERT_EQ(KXWFileOpen(path.c_str(), "w", KXW_FILE_KIND_STREAM, &file), 0);
    EXPECT_EQ(KXWFileWrite("Q", 1, &file), 1);
    ASSERT_EQ(KXWFileClose(&file), 0);
    EXPECT_EQ(testenv::readFile(path), "Q");
}

TEST(KxwFileTest, NewAndDelete) {
    // KXWFileNew gives an open file or null; KXWFileDelete closes, frees and nulls.
    std::string dir = testenv::makeTempDir("filenew");
    std::string path = dir + "/n.bin";
    KXWFile* file = KXWFileNew(path.c_str(), "w", KXW_FILE_KIND_STREAM);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(KXWFileWrite("abc", 3, file), 3);
    EXPECT_EQ(KXWFileDelete(&file), 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(testenv::readFile(path), "abc");
    EXPECT_EQ(KXWFileDelete(&file), 0);
    EXPECT_EQ(KXWFileDelete(nullptr), 0);
    EXPECT_EQ(KXWFileNew((dir + "/missing").c_str(), "r", KXW_FILE_KIND_STREAM), nullptr);
}

TEST(KxwFileTest, SeekRefusesBadOrigin) {
    // Origins other than start, current and end fail; so does a position before the start.
    std::string dir = testenv::makeTempDir("fileseek");
    std::string path = dir + "/s.bin";
    writeFile(path, "0123456789");
    KXWFile file{};
    ASSERT_EQ(KXWFileOpen(path.c_str(), "r", KXW_FILE_KIND_STREAM, &file), 0);
    EXPECT_EQ(KXWFileSeek(0, 3, &file), -1);
    EXPECT_EQ(KXWFileSeek(-1, KXW_SEEK_START, &file), -1);
    EXPECT_EQ(KXWFileSeek(-4, KXW_SEEK_END, &file), 6);
    char c = 0;
    EXPECT_EQ(KXWFileRead(&c, 1, &file), 1);
    EXPECT_EQ(c, '6');
    KXWFileClose(&file);
}

TEST(KxwFileTest, CopyFiles) {
    // Empty and multi-block files are copied byte for byte.
    std::string dir = testenv::makeTempDir("filecopy");
    for (size_t size : {size_t{0}, size_t{1}, size_t{10240}, size_t{25000}}) {
        std::string source = dir + "/src" + std::to_string(size);
        std::string destination = dir + "/dst" + std::to_string(size);
        std::string data = pattern(size);
        writeFile(source, data);
        EXPECT_EQ(KXWFileCopy(source.c_str(), destination.c_str()), 0) << size;
        ASSERT_TRUE(fs::exists(destination)) << size;
        EXPECT_EQ(testenv::readFile(destination), data) << size;
    }
}

TEST(KxwFileTest, CopyFailures) {
    // A missing source, an unwritable destination or a full device give -1.
    std::string dir = testenv::makeTempDir("filecopyfail");
    std::string source = dir + "/src";
    writeFile(source, pattern(30000));
    EXPECT_EQ(KXWFileCopy((dir + "/missing").c_str(), (dir + "/d1").c_str()), -1);
    EXPECT_FALSE(fs::exists(dir + "/d1"));
    EXPECT_EQ(KXWFileCopy(source.c_str(), (dir + "/no/folder/d2").c_str()), -1);
    if (fs::exists("/dev/full")) {
        // Every write to /dev/full fails with "no space left": the copy must not claim success.
        EXPECT_EQ(KXWFileCopy(source.c_str(), "/dev/full"), -1);
    }
}

TEST(KxwFileTest, StreamNotAtEndPeeksWithoutMoving) {
    // 1 while a byte is left, 0 at the end (before any read has hit it), position unchanged.
    std::string dir = testenv::makeTempDir("streamend");
    const std::string path = dir + "/two";
    writeFile(path, "ab");
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(KXWStreamNotAtEnd(stream), 1);
    EXPECT_EQ(std::ftell(stream), 0);
    EXPECT_EQ(std::fgetc(stream), 'a');
    EXPECT_EQ(std::fgetc(stream), 'b');
    EXPECT_EQ(std::feof(stream), 0);  // the stream's own flag does not know yet
    EXPECT_EQ(KXWStreamNotAtEnd(stream), 0);
    std::fclose(stream);
    EXPECT_EQ(KXWStreamNotAtEnd(nullptr), -1);
}

TEST(KxwFileTest, StreamWriteBufferWritesTheWrittenBytes) {
    // The bytes put into a buffer (up to its cursor) reach the stream; a stream that cannot take
    // them gives -1.
    std::string dir = testenv::makeTempDir("streambuf");
    const std::string path = dir + "/out";
    KXWByteBuffer buffer{};
    ASSERT_EQ(KXWByteBufferInit(nullptr, 0, 0, 64, &buffer), 0);
    KXWByteBufferPutU32BE(0x41424344u, &buffer);
    KXWByteBufferPutU8(0, &buffer);
    KXWByteBufferPutU8('z', &buffer);
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(KXWStreamWriteBuffer(&buffer, stream), 6);
    std::fclose(stream);
    EXPECT_EQ(testenv::readFile(path), std::string("ABCD\0z", 6));

    std::FILE* readOnly = std::fopen(path.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(KXWStreamWriteBuffer(&buffer, readOnly), -1);
    std::fclose(readOnly);
    EXPECT_EQ(KXWStreamWriteBuffer(nullptr, stdout), -1);
    buffer.pos = buffer.size + 1;  // a cursor past the storage is never written from
    EXPECT_EQ(KXWStreamWriteBuffer(&buffer, stdout), -1);
    KXWByteBufferReset(1, &buffer);
}

}  // namespace
