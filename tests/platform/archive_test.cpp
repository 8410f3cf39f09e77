#include "platform/archive.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <clocale>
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

constexpr const char* kNonAsciiFolder = "非ASCII目录";
constexpr const char* kNonAsciiFile = "ümlaut файл.txt";

void writeFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

testenv::ProcessResult run(const std::vector<std::string>& argv, int timeoutMs = 120000) {
    return testenv::runProcess(argv, {}, timeoutMs);
}

// One item of `7z l -slt`.
struct ListedItem {
    std::map<std::string, std::string> fields;
};

// The archive's own properties and its items, in archive order.
struct Listing {
    std::map<std::string, std::string> archive;
    std::vector<ListedItem> items;
};

Listing list7z(const std::string& archive) {
    const testenv::ProcessResult r = run({"7z", "l", "-slt", "-sccUTF-8", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Listing listing;
    std::istringstream in(r.out);
    std::string line;
    // Before "----------" come the archive's properties, after it one block per item.
    bool inItems = false;
    bool inArchive = false;
    ListedItem current;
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
        const size_t eq = line.find(" = ");
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
        if (inItems) {
            if (line.empty()) {
                flush();
            } else if (eq != std::string::npos || line.back() == '=') {
                current.fields[line.back() == '=' ? line.substr(0, line.size() - 2) : key] = value;
            }
        } else if (inArchive && eq != std::string::npos) {
            listing.archive[key] = value;
        }
    }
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
    static void SetUpTestSuite() {
        base_ = testenv::makeTempDir("payload");
        const std::string tree = base_ + "/tree";
        std::mt19937_64 random(20261214);
        std::string noise(6 << 20, '\0');
        for (char& c : noise) {
            c = static_cast<char>(random());
        }
        writeFile(tree + "/bin/random part", noise);
        std::string text;
        while (text.size() < (12u << 20)) {
            text +=
                "The quick brown fox jumps over the lazy dog " + std::to_string(text.size()) + "\n";
        }
        writeFile(tree + "/share/text/compressible.txt", text);
        writeFile(tree + "/deep/a/b/c/d/leaf.txt", "leaf\n");
        writeFile(tree + "/empty.dat", "");
        writeFile(tree + "/name with blanks/file with blanks.txt", "blanks\n");
        writeFile(tree + "/" + kNonAsciiFolder + "/" + kNonAsciiFile, "non-ASCII\n");
        out_ = base_ + "/out";
        const testenv::ProcessResult r =
            run({"bash", packScript(), "--out", out_, "--client-dir", tree}, 600000);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        archive_ = out_ + "/SetupFiles.7z";
    }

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
    ASSERT_EQ(listing.items.size(), 6u);
    EXPECT_EQ(listing.archive.at("Solid"), "+");
    int empty = 0;
    for (const ListedItem& item : listing.items) {
        const std::string& path = item.fields.at("Path");
        EXPECT_EQ(path.rfind("SetupFiles/App/win7+_x64/", 0), 0u) << path;
        EXPECT_NE(item.fields.count("Folder") ? item.fields.at("Folder") : "-", "+") << path;
        EXPECT_NE(item.fields.at("Attributes").rfind("D", 0), 0u) << path;
        if (item.fields.at("Size") == "0") {
            ++empty;
            EXPECT_EQ(item.fields.at("Method"), "") << path;
        } else {
            EXPECT_EQ(item.fields.at("Method"), "BCJ LZMA:24") << path;
        }
    }
    EXPECT_EQ(empty, 1);
}

TEST_F(PayloadArchiveTest, ExtractionEqualsSevenZipAndBsdtarUnderCLocale) {
    // Under the "C" locale our unpacking gives, byte for byte, what 7z x and bsdtar give; the
    // control shows that libarchive alone loses the non-ASCII name there.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::string ours = base_ + "/ours";
    fs::create_directories(ours);
    const int status = platform::ExtractFiles(archive_.c_str(), (ours + "/").c_str(), nullptr);

    int warned = 0;
    {
        struct archive* a = archive_read_new();
        archive_read_support_format_7zip(a);
        ASSERT_EQ(archive_read_open_filename(a, archive_.c_str(), 1 << 16), ARCHIVE_OK);
        struct archive_entry* entry = nullptr;
        int r;
        while ((r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF && r >= ARCHIVE_WARN) {
            warned += r == ARCHIVE_WARN ? 1 : 0;
        }
        archive_read_free(a);
    }
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(status, platform::kExtractOk);
    EXPECT_EQ(warned, 1) << "the plain C locale should lose the non-ASCII file name";

    const std::string sevenZip = base_ + "/sevenzip";
    testenv::ProcessResult r = run({"7z", "x", "-y", "-bd", "-o" + sevenZip, archive_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bsdtar = base_ + "/bsdtar";
    fs::create_directories(bsdtar);
    r = run({"bsdtar", "-xf", archive_, "-C", bsdtar});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({"diff", "-r", ours, sevenZip});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = run({"diff", "-r", ours, bsdtar});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(
        exists(ours + "/SetupFiles/App/win7+_x64/" + kNonAsciiFolder + "/" + kNonAsciiFile));
    EXPECT_TRUE(exists(ours + "/SetupFiles/App/win7+_x64/empty.dat"));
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
    fs::create_hard_link(outside, existing);
    std::vector<std::string> names;
    std::vector<std::string> presentWhenCalled;
    const int status =
        platform::ExtractFiles(archive_.c_str(), (output + "/").c_str(), [&](const char* name) {
            names.emplace_back(name);
            if (exists(output + "/" + name)) {
                presentWhenCalled.emplace_back(name);
            }
        });
    EXPECT_EQ(status, platform::kExtractOk);
    std::vector<std::string> listed;
    for (const ListedItem& item : list7z(archive_).items) {
        listed.push_back(item.fields.at("Path"));
    }
    EXPECT_EQ(names, listed);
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
    EXPECT_EQ(platform::ExtractFiles(archive_.c_str(), (base_ + "/nofolder/").c_str(), nullptr),
              platform::kExtractBadArgument);
    EXPECT_EQ(platform::ExtractFiles(nullptr, output.c_str(), nullptr),
              platform::kExtractBadArgument);
    EXPECT_EQ(platform::ExtractFiles(archive_.c_str(), "", nullptr), platform::kExtractBadArgument);
}

TEST(HostileArchiveTest, ItemsOutsideTheOutputFolderOrLinksAreRefused) {
    // Archives made by bsdtar -P with "../x", an absolute path, or a link followed by a file
    // through it: each is refused, and nothing appears outside the output folder.
    const std::string base = testenv::makeTempDir("hostile");
    const std::string work = base + "/work";
    const std::string outside = testenv::makeTempDir("hostiletarget");
    writeFile(base + "/x", "dot-dot");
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
        EXPECT_EQ(names.back(), c.members.back());
        EXPECT_FALSE(exists(base + "/x"));
        EXPECT_FALSE(exists(base + "/out/x"));
        EXPECT_FALSE(exists(absolute));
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
    EXPECT_FALSE(exists(outside + "/planted"));
    EXPECT_EQ(testenv::readFile(outside + "/absolute"), "absolute");
}

}  // namespace
