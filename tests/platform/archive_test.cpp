/*
 * Checks platform::ExtractFiles against archives from three sources: a payload that the packing
 * script builds from a generated tree, fixed byte tables, and archives bsdtar makes during the
 * test. The payload is packed once per suite and then only read; its tests write to separate
 * places below the shared base folder, so they do not depend on each other's order. Listings from
 * 7z and trees unpacked by 7z and bsdtar serve as the reference for names, order and content. The
 * tables with huge declared sizes are unpacked in a second run of this same program, whose printed
 * line the parent test parses. The remaining tests expect a particular status and look at the disk
 * for files that must not be there.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/test_env.h"

// Checked with the real 7z, bsdtar and diff: the payload that scripts/pack-payload.sh packs, and
// what ExtractFiles unpacks from it, from broken archives and from hostile ones.

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

// Folder and file name go into the same payload path, so exactly one item has a non-ASCII name;
// the locale test counts on that when it expects one warning.
constexpr const char* kNonAsciiFolder = "非ASCII目录";
constexpr const char* kNonAsciiFile = "ümlaut файл.txt";

// The default allows two minutes; packing the payload passes 600000, five times as much.
testenv::ProcessResult run(const std::vector<std::string>& argv, int timeoutMs = 120000) {
    return testenv::runProcess(argv, {}, timeoutMs);
}

// One item of `7z l -slt`.
struct ListedItem {
    // Values are kept as the text 7z prints, so a size is compared as "0" and not as a number.
    std::map<std::string, std::string> fields;
};

// The archive's own properties and its items, in archive order.
struct Listing {
    std::map<std::string, std::string> archive;
    std::vector<ListedItem> items;
};

Listing list7z(const std::string& archive) {
    // -slt prints one "key = value" line per property, and -sccUTF-8 fixes the output encoding, so
    // that names do not depend on the console's.
    const testenv::ProcessResult r = run({"7z", "l", "-slt", "-sccUTF-8", archive});
    // A non-fatal check, because gtest's ASSERT macros need a function returning void; after a
    // failure the caller gets whatever was parsed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Listing listing;
    std::istringstream in(r.out);
    std::string line;
    // Before "----------" come the archive's properties, after it one block per item.
    bool inItems = false;
    // Stays false until the "--" line, so that what 7z prints before it is not taken for an
    // archive property.
    bool inArchive = false;
    ListedItem current;
    // Does nothing when no field was collected, so repeated blank lines add no empty items.
    auto flush = [&] {
        if (!current.fields.empty()) {
            listing.items.push_back(current);
            current = ListedItem();
        }
    };
    while (std::getline(in, line)) {
        if (line == "--") {
            inArchive = true;
            continue;
        }
        if (line == "----------") {
            inItems = true;
            inArchive = false;
            continue;
        }
        // Splits at the first " = " only, so a value holding the same characters stays whole:
        // "Size = 5" has eq at 4, giving the key "Size" and, from position 7, the value "5".
        const size_t eq = line.find(" = ");
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
        if (inItems) {
            // Has to come before the test of line.back(), which is undefined on an empty string.
            if (line.empty()) {
                flush();
            } else if (eq != std::string::npos || line.back() == '=') {
                // A property without a value may end in "=" with no blank after it, and then " = "
                // is not found. Cutting two characters turns "Method =" into "Method", stored with
                // an empty value.
                current.fields[line.back() == '=' ? line.substr(0, line.size() - 2) : key] = value;
            }
        } else if (inArchive && eq != std::string::npos) {
            listing.archive[key] = value;
        }
    }
    // The last block need not be followed by a blank line, so the item still being collected is
    // stored here.
    flush();
    return listing;
}

std::string packScript() {
    return ZORVA_PACK_PAYLOAD_SCRIPT;
}

// The packed fixture: over 16 MiB so that 7-Zip keeps its 16 MiB dictionary, with nested
// folders, an empty file, blanks and non-ASCII names, random and compressible data.
class PayloadArchiveTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the slow generating and packing is not repeated
    // for each one.
    static void SetUpTestSuite() {
        base_ = testenv::makeTempDir("payload");
        const std::string tree = base_ + "/tree";
        // The fixed seed and the standard's exact definition of this generator give the same bytes
        // on every run.
        std::mt19937_64 random(20261214);
        std::string noise(6 << 20, '\0');
        for (char& c : noise) {
            // One draw per byte, of which the cast keeps the low eight bits.
            c = static_cast<char>(random());
        }
        writeFile(tree + "/bin/random part", noise);
        std::string text;
        // 6 MiB of noise plus at least 12 MiB of text make 18 MiB, above the 16 MiB dictionary.
        while (text.size() < (12u << 20)) {
            // Each line ends with the offset it starts at, so no two are equal: the first carries
            // 0 and is 46 bytes long, the second carries 46 and the third 93.
            text +=
                "The quick brown fox jumps over the lazy dog " + std::to_string(text.size()) + "\n";
        }
        writeFile(tree + "/share/text/compressible.txt", text);
        writeFile(tree + "/deep/a/b/c/d/leaf.txt", "leaf\n");
        // The only file of size zero; the packing test expects exactly one item without a method.
        writeFile(tree + "/empty.dat", "");
        writeFile(tree + "/name with blanks/file with blanks.txt", "blanks\n");
        writeFile(tree + "/" + kNonAsciiFolder + "/" + kNonAsciiFile, "non-ASCII\n");
        out_ = base_ + "/out";
        // The script is handed to bash as an argument, so it needs no execute permission.
        const testenv::ProcessResult r =
            run({"bash", packScript(), "--out", out_, "--client-dir", tree}, 600000);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        archive_ = out_ + "/SetupFiles.7z";
    }

    // Static because gtest builds a new fixture object for each test, while these paths are set
    // once for the suite.
    static std::string base_;
    static std::string out_;
    static std::string archive_;
};

std::string PayloadArchiveTest::base_;
std::string PayloadArchiveTest::out_;
std::string PayloadArchiveTest::archive_;

TEST_F(PayloadArchiveTest, PackedAsSolidBcjLzma24WithoutFolderEntries) {
    // Every non-empty file is "BCJ LZMA:24", the empty one has no stream, the archive is solid
    // and holds no folder entry.
    const Listing listing = list7z(archive_);
    // One item for each file written in SetUpTestSuite; an entry for a folder would raise the
    // count.
    ASSERT_EQ(listing.items.size(), 6u);
    // at() throws when 7z did not print the property, which gtest reports as a failure of this
    // test.
    EXPECT_EQ(listing.archive.at("Solid"), "+");
    int empty = 0;
    for (const ListedItem& item : listing.items) {
        const std::string& path = item.fields.at("Path");
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(path.rfind("SetupFiles/App/win7+_x64/", 0), 0u) << path;
        // A listing without the "Folder" property counts as "-", that is, not a folder.
        EXPECT_NE(item.fields.count("Folder") ? item.fields.at("Folder") : "-", "+") << path;
        // Tests the same thing through the attribute text, where a leading D marks a directory.
        EXPECT_NE(item.fields.at("Attributes").rfind("D", 0), 0u) << path;
        if (item.fields.at("Size") == "0") {
            ++empty;
            EXPECT_EQ(item.fields.at("Method"), "") << path;
        } else {
            EXPECT_EQ(item.fields.at("Method"), "BCJ LZMA:24") << path;
        }
    }
    // Shows that the branch for the empty file really ran.
    EXPECT_EQ(empty, 1);
}

TEST_F(PayloadArchiveTest, ExtractionEqualsSevenZipAndBsdtarUnderCLocale) {
    // Under the "C" locale our unpacking gives, byte for byte, what 7z x and bsdtar give; the
    // control shows that libarchive alone loses the non-ASCII name there.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::string ours = base_ + "/ours";
    // ExtractFiles does not make the output folder itself: BrokenArchivesFail expects a
    // bad-argument status for a missing one.
    fs::create_directories(ours);
    const int status = platform::ExtractFiles(archive_.c_str(), (ours + "/").c_str(), nullptr);

    int warned = 0;
    {
        // The control reads only the headers, through plain libarchive, while the "C" locale is
        // still set.
        struct archive* a = archive_read_new();
        archive_read_support_format_7zip(a);
        ASSERT_EQ(archive_read_open_filename(a, archive_.c_str(), 1 << 16), ARCHIVE_OK);
        struct archive_entry* entry = nullptr;
        int r;
        // ARCHIVE_WARN means the entry is usable with some loss, so the loop goes on; the codes
        // for real failures are lower and end it, as does the end of the archive.
        while ((r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF && r >= ARCHIVE_WARN) {
            warned += r == ARCHIVE_WARN ? 1 : 0;
        }
        archive_read_free(a);
    }
    // The locale belongs to the whole process, so it is put back before the remaining checks and
    // the tests that follow.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(status, platform::kExtractOk);
    EXPECT_EQ(warned, 1) << "the plain C locale should lose the non-ASCII file name";

    const std::string sevenZip = base_ + "/sevenzip";
    // 7z wants the folder joined to -o without a blank, and makes it when needed; -y answers its
    // questions so that it cannot wait for input.
    testenv::ProcessResult r = run({"7z", "x", "-y", "-bd", "-o" + sevenZip, archive_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bsdtar = base_ + "/bsdtar";
    // bsdtar changes into the -C folder before unpacking, so that folder has to exist.
    fs::create_directories(bsdtar);
    r = run({"bsdtar", "-xf", archive_, "-C", bsdtar});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // diff -r exits with 0 only if both trees hold the same names and the same bytes; a file
    // present on one side alone is a difference too.
    r = run({"diff", "-r", ours, sevenZip});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"diff", "-r", ours, bsdtar});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The comparisons would also pass if all three trees lacked these files, so the two special
    // ones are looked up by name.
    EXPECT_TRUE(
        pathExists(ours + "/SetupFiles/App/win7+_x64/" + kNonAsciiFolder + "/" + kNonAsciiFile));
    EXPECT_TRUE(pathExists(ours + "/SetupFiles/App/win7+_x64/empty.dat"));
}

TEST_F(PayloadArchiveTest, CallbackRunsOncePerItemInArchiveOrderBeforeItIsWritten) {
    // The names come in the order 7z lists them, each while its file does not exist yet; an
    // existing file is replaced without touching what its hard link shares, and missing
    // folders are made.
    const std::string output = base_ + "/callback";
    const std::string existing = output + "/SetupFiles/App/win7+_x64/deep/a/b/c/d/leaf.txt";
    const std::string outside = base_ + "/outside";
    writeFile(outside, "outside");
    fs::create_directories(fs::path(existing).parent_path());
    // Both names now refer to one file with the content "outside". Writing into the existing file
    // would change both, while replacing the folder entry leaves the other name as it was.
    fs::create_hard_link(outside, existing);
    std::vector<std::string> names;
    std::vector<std::string> presentWhenCalled;
    const int status =
        platform::ExtractFiles(archive_.c_str(), (output + "/").c_str(), [&](const char* name) {
            names.emplace_back(name);
            // Looks at the disk during the call, which is what shows that the callback comes
            // before the writing.
            if (pathExists(output + "/" + name)) {
                presentWhenCalled.emplace_back(name);
            }
        });
    EXPECT_EQ(status, platform::kExtractOk);
    std::vector<std::string> listed;
    for (const ListedItem& item : list7z(archive_).items) {
        listed.push_back(item.fields.at("Path"));
    }
    // Equal vectors prove order and count together, since a repeated or skipped call would change
    // the length.
    EXPECT_EQ(names, listed);
    // The planted hard link is the one file that was there beforehand; another name here would
    // mean its file was written before its callback.
    EXPECT_EQ(presentWhenCalled,
              std::vector<std::string>{"SetupFiles/App/win7+_x64/deep/a/b/c/d/leaf.txt"});
    EXPECT_EQ(testenv::readFile(existing), "leaf\n");
    EXPECT_EQ(testenv::readFile(outside), "outside");
}

TEST_F(PayloadArchiveTest, BrokenArchivesFail) {
    // An archive cut short, a missing archive, a non-archive and bad arguments give their
    // negative statuses.
    const std::string data = testenv::readFile(archive_);
    const std::string cut = base_ + "/cut.7z";
    // Half the data still has the signature at the front but has lost the 7z header, which lies at
    // the end. The archive is therefore recognised and fails in reading, not in opening.
    writeFile(cut, data.substr(0, data.size() / 2));
    const std::string notArchive = base_ + "/not.7z";
    writeFile(notArchive, "this is not an archive at all");
    const std::string output = base_ + "/broken/";
    fs::create_directories(output);
    EXPECT_EQ(platform::ExtractFiles(cut.c_str(), output.c_str(), nullptr),
              platform::kExtractReadFailed);
    EXPECT_EQ(platform::ExtractFiles((base_ + "/missing.7z").c_str(), output.c_str(), nullptr),
              platform::kExtractOpenFailed);
    EXPECT_EQ(platform::ExtractFiles(notArchive.c_str(), output.c_str(), nullptr),
              platform::kExtractOpenFailed);
    // This folder is never created, unlike the one used by the other calls.
    EXPECT_EQ(platform::ExtractFiles(archive_.c_str(), (base_ + "/nofolder/").c_str(), nullptr),
              platform::kExtractBadArgument);
    EXPECT_EQ(platform::ExtractFiles(nullptr, output.c_str(), nullptr),
              platform::kExtractBadArgument);
    EXPECT_EQ(platform::ExtractFiles(archive_.c_str(), "", nullptr), platform::kExtractBadArgument);
}

// Fuzzer-found archives whose headers declare sizes nothing could hold. libarchive sizes its
// buffers and item table from them; the allocator refuses what it cannot give (the system's
// does for terabytes, AddressSanitizer's only when told to return null, so these rows unpack in
// a child run of this program with that option) and the unpacking must fail with nothing
// written.
namespace declared {
// The element type is unsigned because values above 0x7f would be a narrowing error in the braces
// where plain char is signed.
const unsigned char kManyItems[] = {
    0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c, 0x00, 0x03, 0xc0, 0x3d, 0xe8, 0xbc,
    0x0e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xf0, 0xed, 0x3e, 0x8c, 0x00, 0x17, 0x9d, 0x09,
    0xa7, 0x39, 0x07, 0x9b, 0xff, 0xff, 0xfb, 0xe2, 0x20, 0x00, 0x01, 0x04,
    0x06, 0x00, 0x01, 0x09, 0x0e, 0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x23,
    0x03, 0x01, 0x01, 0x05, 0x5d, 0x00, 0x00, 0x80, 0x00, 0x0c, 0x04, 0x00,
    0x08, 0x0a, 0x01, 0x2e, 0xc4, 0xbb, 0x0a, 0x00, 0x00, 0x05, 0xe1, 0x11,
    0x45, 0xf2, 0x20, 0x03, 0x47, 0xb2, 0xa5, 0xc7, 0x84, 0x48, 0x32, 0x1e,
    0xc0, 0xb2, 0x7b, 0x62, 0x86, 0x9d, 0xe0, 0x5f, 0x91, 0xa4, 0x69, 0x00,
    0x6e, 0x00, 0x6b, 0x00, 0x00, 0x00, 0x14, 0x0a, 0x01, 0x00, 0x26, 0x8e,
    0x5d, 0x71, 0x1a, 0x8c, 0xdd, 0x01, 0x12, 0x0a, 0x01, 0x00, 0x26, 0x8e,
    0x5d, 0x71, 0x1a, 0x8c, 0xdd, 0x01, 0x13, 0x0a, 0x01, 0x71, 0x8e, 0x5d,
    0x8c, 0x1a, 0x26, 0x00, 0xdd, 0x01, 0x15, 0x06, 0x01, 0x00, 0x20, 0x80,
    0xff, 0xa1, 0x00, 0x00,
};
const unsigned char kHugeHeader[] = {
    0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c, 0x00, 0x04, 0x0d, 0xdf, 0x6f, 0xae,
    0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,
    0x00, 0x1c, 0x00, 0x04, 0x0d, 0xdf, 0x6f, 0xae, 0x06, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x54, 0xe0, 0x53, 0x8b, 0x00, 0x3f, 0x91, 0x45, 0x84, 0x68, 0x3d, 0x89,
    0xa6, 0xda, 0x8a, 0xe1, 0x83, 0x32, 0x4e, 0xd9, 0x08, 0x60, 0xa5, 0xc9,
    0xe3, 0x48, 0x3c, 0xa2, 0xcf, 0x9c, 0x0c, 0x01, 0xc1, 0xf4, 0xf1, 0x05,
    0xea, 0x83, 0xd7, 0x83, 0x42, 0x63, 0x54, 0xdc, 0x0b, 0xe3, 0xa1, 0xc6,
    0x37, 0x9c, 0x29, 0x2a, 0x12, 0x1b, 0x7b, 0x49, 0xbd, 0x45, 0xe3, 0x23,
    0x6c, 0x4e, 0xfb, 0x8d, 0x74, 0xbc, 0xb3, 0x91, 0x12, 0x4f, 0x18, 0xd5,
    0xcc, 0xa8, 0xb5, 0x8a, 0x1e, 0x98, 0x4e, 0x12, 0x4e, 0x21, 0x18, 0xa5,
    0xf1, 0x6b, 0xc9, 0xeb, 0x9c, 0x57, 0x57, 0xb1, 0x56, 0x4e, 0x26, 0xbd,
    0x5f, 0xf3, 0xb3, 0x77, 0x66, 0x9e, 0xb8, 0xd9, 0x00, 0x00, 0x00, 0x00,
    0x81, 0x33, 0x07, 0xae, 0x0f, 0xd3, 0xdd, 0x4f, 0x7d, 0x40, 0xbb, 0x94,
    0x64, 0x2d, 0x69, 0x26, 0x32, 0x1d, 0xeb, 0xde, 0x29, 0x8d, 0xae, 0xd3,
    0x83, 0x12, 0x5c, 0x92, 0x03, 0x96, 0xc3, 0x83, 0x9a, 0x6c, 0x39, 0x92,
    0xe8, 0xaf, 0xd8, 0xfe, 0x61, 0x29, 0x3b, 0x43, 0x19, 0x88, 0xe4, 0x4d,
    0xfd, 0x3a, 0x7e, 0x9e, 0xe6, 0x9a, 0xdf, 0x86, 0xbf, 0x46, 0xb6, 0xd5,
    0x2e, 0x5f, 0xb5, 0x9b, 0x4c, 0xdb, 0x1b, 0x79, 0x9d, 0xa3, 0x98, 0xc2,
    0x5a, 0x98, 0x99, 0x45, 0xf2, 0x20, 0x03, 0x47, 0xb2, 0xa5, 0xc7, 0x84,
    0x48, 0x32, 0x1e, 0xc0, 0xb2, 0x7b, 0x62, 0x86, 0x9d, 0xe0, 0x5f, 0x91,
    0xa4, 0x3a, 0xcd, 0xf4, 0xc5, 0xe1, 0xf8, 0x58, 0x32, 0xf5, 0xa8, 0x4e,
    0x64, 0xed, 0xb3, 0x6c, 0x73, 0xf0, 0x02, 0xb1, 0x35, 0xe7, 0xfe, 0xea,
    0x4b, 0x11, 0x10, 0x38, 0x0a, 0x6d, 0xfc, 0x41, 0x67, 0x26, 0x54, 0x9c,
    0x74, 0x40, 0x44, 0xee, 0x00, 0x00, 0x17, 0x06, 0x66, 0x01, 0x09, 0x80,
    0xa0, 0x00, 0x07, 0x0b, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0xff, 0xfa,
    0xa2, 0xff, 0x10, 0x00, 0x00, 0x0c, 0x80, 0xfa, 0x0a, 0x01, 0xac, 0x9f,
    0xe1, 0x7f, 0x00, 0x00,
};
}  // namespace declared

// The child's half: unpacks the archive named by the environment and prints the outcome.
TEST(DeclaredSizesTest, UnpackInChild) {
    // In an ordinary run of the whole program these variables are not set, so the test skips
    // itself.
    const char* archive = std::getenv("ZORVA_UNPACK_ARCHIVE");
    const char* output = std::getenv("ZORVA_UNPACK_OUTPUT");
    if (archive == nullptr || output == nullptr) {
        GTEST_SKIP() << "runs only as the child of HeadersDeclaringHugeSizesFail";
    }
    int items = 0;
    const int status =
        platform::ExtractFiles(archive, output, [&items](const char*) { ++items; });
    // The parent scans this line with the same format, so both have to change together. The status
    // is only printed here, and the parent judges it.
    std::printf("unpacked status=%d items=%d\n", status, items);
}

TEST(DeclaredSizesTest, HeadersDeclaringHugeSizesFail) {
    struct Case {
        const char* name;
        const unsigned char* bytes;
        // Carried along because the length of an array is lost once it is held as a pointer.
        size_t size;
    };
    const Case cases[] = {
        {"tens of millions of items", declared::kManyItems, sizeof(declared::kManyItems)},
        {"a two-terabyte encoded header", declared::kHugeHeader, sizeof(declared::kHugeHeader)},
    };
    const std::string base = testenv::makeTempDir("declared");
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept and the new one follows after the separator: "verbosity=1"
    // becomes "verbosity=1:allocator_may_return_null=1". Being last, it wins over an earlier value
    // of the same flag.
    const std::string asanOptions =
        std::string(asan != nullptr ? asan : "") + ":allocator_may_return_null=1";
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = base + "/" + std::to_string(index) + ".7z";
        const std::string output = base + "/out" + std::to_string(index) + "/";
        ++index;
        // The length is passed explicitly because the tables contain zero bytes, at which a C
        // string would end.
        writeFile(archive, std::string(reinterpret_cast<const char*>(c.bytes), c.size));
        fs::create_directories(output);
        // AddressSanitizer reads its options when a process starts, so they must be in place
        // before the child runs. The link /proc/self/exe is resolved here, since in the child it
        // would name whichever program opens it. The filter has to match the name of the child
        // test.
        const testenv::ProcessResult r =
            run({"env", "ASAN_OPTIONS=" + asanOptions, "ZORVA_UNPACK_ARCHIVE=" + archive,
                 "ZORVA_UNPACK_OUTPUT=" + output, fs::read_symlink("/proc/self/exe").string(),
                 "--gtest_filter=DeclaredSizesTest.UnpackInChild"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        int status = 0;
        // Starting values that fail the checks below: status 0 is not negative, and -1 is not the
        // expected count.
        int items = -1;
        // gtest prints its own lines around the result, so it is searched for. A child that
        // skipped the test or matched no test can still exit with 0, and is caught by the missing
        // line.
        const size_t at = r.out.find("unpacked status=");
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "unpacked status=%d items=%d", &status, &items),
                  2);
        EXPECT_LT(status, 0);
        // The callback never ran, so the failure came before the first item was handed over.
        EXPECT_EQ(items, 0);
        EXPECT_TRUE(fs::is_empty(output));
    }
}

TEST(HostileArchiveTest, ItemsOutsideTheOutputFolderOrLinksAreRefused) {
    // Archives made by bsdtar -P with "../x", an absolute path, or a link followed by a file
    // through it: each is refused, and nothing appears outside the output folder.
    const std::string base = testenv::makeTempDir("hostile");
    const std::string work = base + "/work";
    const std::string outside = testenv::makeTempDir("hostiletarget");
    writeFile(base + "/x", "dot-dot");
    // A harmless first member, so that the refused item is not the first one in the archive.
    writeFile(work + "/keep", "k");
    const std::string absolute = outside + "/absolute";
    writeFile(absolute, "absolute");

    struct Case {
        const char* name;
        std::vector<std::string> members;
        std::vector<std::string> mustNotExist;
    };
    const std::vector<Case> cases = {
        {"dotdot", {"../x"}, {base + "/out/x", base + "/x_written"}},
        {"absolute", {absolute}, {absolute}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = base + "/" + c.name + ".7z";
        // -P keeps leading slashes and ".." in the stored names. "../x" is taken relative to the
        // work folder and therefore packs the file x in base.
        std::vector<std::string> argv = {"bsdtar", "--format", "7zip",  "-P",  "-C",
                                         work,     "-cf",      archive, "keep"};
        argv.insert(argv.end(), c.members.begin(), c.members.end());
        const testenv::ProcessResult r = run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The originals go, so that only the unpacking could bring them back.
        fs::remove(base + "/x");
        fs::remove(absolute);
        const std::string output = base + "/out/" + c.name + "/";
        fs::create_directories(output);
        std::vector<std::string> names;
        EXPECT_EQ(platform::ExtractFiles(archive.c_str(), output.c_str(),
                                         [&](const char* n) { names.emplace_back(n); }),
                  platform::kExtractUnsafeItem);
        // The callback also runs for the refused item, and nothing follows it: for "dotdot" the
        // names are "keep" and then "../x".
        EXPECT_EQ(names.back(), c.members.back());
        EXPECT_FALSE(pathExists(base + "/x"));
        // From the output folder out/dotdot, "../x" would land here and not at the place of the
        // original.
        EXPECT_FALSE(pathExists(base + "/out/x"));
        EXPECT_FALSE(pathExists(absolute));
        // Puts both originals back, because the next round packs from them; the last round leaves
        // the outside file for the check at the end of the test.
        writeFile(base + "/x", "dot-dot");
        writeFile(absolute, "absolute");
    }

    // A link to the outside folder, then a file through it ("real/planted" renamed in the
    // archive).
    const std::string linkWork = base + "/linkwork";
    fs::create_directories(linkWork);
    fs::create_directory_symlink(outside, linkWork + "/link");
    writeFile(linkWork + "/real/planted", "planted");
    const std::string archive = base + "/link.7z";
    const testenv::ProcessResult r =
        run({"bsdtar", "--format", "7zip", "-C", linkWork, "-s", ",^real/,link/,", "-cf", archive,
             "link", "real/planted"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string output = base + "/out/link/";
    fs::create_directories(output);
    EXPECT_EQ(platform::ExtractFiles(archive.c_str(), output.c_str(), nullptr),
              platform::kExtractUnsafeItem);
    EXPECT_FALSE(pathExists(outside + "/planted"));
    // The file that was already in the link's target must keep its content.
    EXPECT_EQ(testenv::readFile(outside + "/absolute"), "absolute");
}

}  // namespace
