#include "platform/versionresource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/test_env.h"

namespace {

constexpr uint32_t kBuiltVersion[4] = {2, 3, 4, 95};

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A small ELF64 image laid out as the linker lays out a program: header, one PT_NOTE segment
// over a note area holding a GNU build-id note and our note, a section-name table, and three
// section headers (null, the note section, the name table).
struct Fixture {
    std::vector<uint8_t> bytes;
    size_t descOffset = 0;  // where the four version parts start
};

Fixture makeFixture(bool withSections = true) {
    Fixture f;
    std::vector<uint8_t>& b = f.bytes;
    b.assign(64 + 56, 0);
    // Note area at 120: GNU build-id (name "GNU", 8 bytes of id), then ours.
    const size_t notes = b.size();
    b.resize(notes + 16 + 8, 0);
    put32(b, notes, 4);
    put32(b, notes + 4, 8);
    put32(b, notes + 8, 3);
    std::memcpy(&b[notes + 12], "GNU", 4);
    for (int i = 0; i < 8; ++i)
        b[notes + 16 + i] = static_cast<uint8_t>(0xA0 + i);
    const size_t ours = b.size();
    b.resize(ours + 12 + 8 + 16, 0);
    put32(b, ours, 6);
    put32(b, ours + 4, 16);
    put32(b, ours + 8, platform::kVersionNoteType);
    std::memcpy(&b[ours + 12], "Zorva", 6);
    f.descOffset = ours + 20;
    for (int i = 0; i < 4; ++i)
        put32(b, f.descOffset + 4 * i, kBuiltVersion[i]);
    const size_t noteSize = b.size() - notes;
    const char names[] = "\0.note.zorva.version\0.shstrtab";
    const size_t strtab = b.size();
    b.insert(b.end(), names, names + sizeof names);
    while (b.size() % 8 != 0)
        b.push_back(0);
    const size_t shoff = b.size();
    b.resize(shoff + 3 * 64, 0);
    // Section 1: the notes; section 2: the name table.
    put32(b, shoff + 64 + 0, 1);
    put32(b, shoff + 64 + 4, 7);
    put64(b, shoff + 64 + 24, notes);
    put64(b, shoff + 64 + 32, noteSize);
    put64(b, shoff + 64 + 48, 4);
    put32(b, shoff + 128 + 0, 21);
    put32(b, shoff + 128 + 4, 3);
    put64(b, shoff + 128 + 24, strtab);
    put64(b, shoff + 128 + 32, sizeof names);
    // ELF header.
    std::memcpy(&b[0],
                "\x7f"
                "ELF",
                4);
    b[4] = 2;  // 64-bit
    b[5] = 1;  // little-endian
    b[6] = 1;
    put16(b, 16, 2);   // executable
    put16(b, 18, 62);  // x86-64
    put32(b, 20, 1);
    put64(b, 32, 64);  // program headers right after the header
    put64(b, 40, withSections ? shoff : 0);
    put16(b, 52, 64);
    put16(b, 54, 56);
    put16(b, 56, 1);
    put16(b, 58, 64);
    put16(b, 60, withSections ? 3 : 0);
    put16(b, 62, withSections ? 2 : 0);
    // The PT_NOTE segment.
    put32(b, 64, 4);
    put32(b, 68, 4);
    put64(b, 64 + 8, notes);
    put64(b, 64 + 32, noteSize);
    put64(b, 64 + 40, noteSize);
    put64(b, 64 + 48, 4);
    return f;
}

// Each read works on its own heap copy of exactly the given size, so that AddressSanitizer
// catches a read past its end.
int readCopy(const std::vector<uint8_t>& bytes, size_t size, uint32_t parts[4]) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<long>(size));
    copy.shrink_to_fit();
    return platform::readImageVersion(copy.empty() ? nullptr : copy.data(), copy.size(), parts);
}

std::string selfPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(PlatformVersionResourceTest, ProgramBuiltWithTheNoteReadsItsVersion) {
    // This test program is built with the version note: the file, /proc/self/exe and readelf
    // all see 2.3.4.95.
    uint32_t parts[4] = {};
    ASSERT_EQ(platform::readFileVersion(selfPath().c_str(), parts), platform::kVersionOk);
    EXPECT_EQ(std::vector<uint32_t>(parts, parts + 4),
              std::vector<uint32_t>(kBuiltVersion, kBuiltVersion + 4));
    uint32_t own[4] = {};
    ASSERT_EQ(platform::readOwnVersion(own), platform::kVersionOk);
    EXPECT_EQ(std::memcmp(own, parts, sizeof own), 0);

    const testenv::ProcessResult readelf = testenv::runProcess({"readelf", "-n", selfPath()});
    ASSERT_TRUE(readelf.started);
    EXPECT_NE(readelf.out.find(".note.zorva.version"), std::string::npos) << readelf.out;
    EXPECT_NE(readelf.out.find("Zorva"), std::string::npos) << readelf.out;
}

TEST(PlatformVersionResourceTest, FilesWithoutTheNoteFailAndLeaveTheOutput) {
    // Empty path, missing file, a device, a folder, a program without the note and a text file
    // fail; the output keeps what the caller had in it.
    const std::string dir = testenv::makeTempDir("version");
    const std::string text = dir + "/notes";
    std::ofstream(text) << "not a program\n";
    const struct {
        const char* path;
        int expected;
    } cases[] = {
        {"", platform::kVersionNoFile},
        {"/nonexistent/ZorvaUtility", platform::kVersionNoFile},
        {"/dev/null", platform::kVersionNoFile},
        {dir.c_str(), platform::kVersionNoFile},
        {"/bin/true", platform::kVersionNoNote},
        {text.c_str(), platform::kVersionDamaged},
    };
    for (const auto& c : cases) {
        uint32_t parts[4] = {7, 7, 7, 7};
        EXPECT_EQ(platform::readFileVersion(c.path, parts), c.expected) << c.path;
        EXPECT_EQ(parts[0] + parts[1] + parts[2] + parts[3], 28u) << c.path;
    }
    uint32_t parts[4] = {7, 7, 7, 7};
    EXPECT_EQ(platform::readFileVersion(nullptr, parts), platform::kVersionNoFile);
}

TEST(PlatformVersionResourceTest, FixtureFoundThroughSectionsAndThroughSegments) {
    // The note is found through the section headers, and through the PT_NOTE segment alone
    // when the section headers were stripped.
    for (const bool withSections : {true, false}) {
        const Fixture f = makeFixture(withSections);
        uint32_t parts[4] = {};
        ASSERT_EQ(readCopy(f.bytes, f.bytes.size(), parts), platform::kVersionOk);
        EXPECT_EQ(parts[3], 95u);
        EXPECT_EQ(parts[0], 2u);
    }
}

TEST(PlatformVersionResourceTest, EveryTruncationGivesTheVersionOrAFailure) {
    // Cut at every length: either the note is still wholly inside and reads right, or the
    // reader fails and leaves the output alone.
    const Fixture f = makeFixture();
    for (size_t size = 0; size <= f.bytes.size(); ++size) {
        uint32_t parts[4] = {9, 9, 9, 9};
        const int rc = readCopy(f.bytes, size, parts);
        if (rc == platform::kVersionOk) {
            EXPECT_GE(size, f.descOffset + 16) << size;
            EXPECT_EQ(std::memcmp(parts, kBuiltVersion, sizeof parts), 0) << size;
        } else {
            EXPECT_LT(rc, 0);
            EXPECT_EQ(parts[0] & parts[1] & parts[2] & parts[3], 9u) << size;
        }
    }
}

TEST(PlatformVersionResourceTest, RandomByteFlipsGiveTheRightPartsOrAFailure) {
    // 5000 single-byte changes: the result is a failure, the right parts, or (only when the
    // change hit the four parts themselves) exactly the parts the changed bytes spell.
    const Fixture f = makeFixture();
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<size_t> where(0, f.bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    int found = 0;
    for (int i = 0; i < 5000; ++i) {
        std::vector<uint8_t> bytes = f.bytes;
        const size_t at = where(rng);
        bytes[at] = static_cast<uint8_t>(value(rng));
        uint32_t expected[4];
        std::memcpy(expected, kBuiltVersion, sizeof expected);
        if (at >= f.descOffset && at < f.descOffset + 16) {
            std::memcpy(expected, &bytes[f.descOffset], sizeof expected);  // little-endian host
        }
        uint32_t parts[4] = {9, 9, 9, 9};
        const int rc = readCopy(bytes, bytes.size(), parts);
        if (rc == platform::kVersionOk) {
            ++found;
            ASSERT_EQ(std::memcmp(parts, expected, sizeof parts), 0) << "byte " << at;
        } else {
            ASSERT_EQ(parts[0] & parts[1] & parts[2] & parts[3], 9u) << "byte " << at;
        }
    }
    // Most single changes land in bytes the reader does not depend on.
    EXPECT_GT(found, 2500);
}

}  // namespace
