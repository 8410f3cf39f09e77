#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/app/manifest.h"
#include "installer/app/payload.h"
#include "installer/app/resources.h"
#include "installer/app/setupstate.h"
#include "isolation.h"
#include "platform/versionresource.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The payload as the installer carries it: this program links a fixture payload through
// zorva_installer_payload (the fixture client program and its files, the same program as the
// uninstaller), and unpacks it as the install worker does.

namespace fs = std::filesystem;

namespace {

using testenv::writeFile;
using testenv::pathExists;

const std::string kPayloadDir = ZORVA_FIXTURE_PAYLOAD_DIR;
const std::string kClientPath = "SetupFiles/App/win7+_x64/ZorvaUtility";

testenv::ProcessResult run(const std::vector<std::string>& argv) {
    return testenv::runProcess(argv, {}, 120000);
}

bool hasDebugInfo(const std::string& path) {
    const testenv::ProcessResult r = run({"readelf", "-S", "--wide", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.find(".debug_info") != std::string::npos;
}

// Each case starts from a fresh temporary folder holding the written resources.
class PayloadExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = testenv::makeTempDir("payloadtmp");
        setenv("TMPDIR", tmp_.c_str(), 1);
        freshFolder();
    }
    void TearDown() override {
        ShellDeletePath(gUnPackDirPath);
        gUnPackDirPath.clear();
        unsetenv("TMPDIR");
    }
    void freshFolder() {
        if (!gUnPackDirPath.empty()) {
            ShellDeletePath(gUnPackDirPath);
        }
        CreateUnpackDir();
        ASSERT_FALSE(gUnPackDirPath.empty());
        ASSERT_TRUE(UnpackResources());
    }
    std::string archivePath() const { return gUnPackDirPath + "/SetupFiles.7z"; }

    std::string tmp_;
};

TEST_F(PayloadExtractTest, IntactPayloadUnpacksAndMatchesItsManifest) {
    // The written archive is the packed one; it unpacks to what 7z x gives, every item passing
    // through the status text at 11; the client lost its debug information, kept its version
    // note and stays executable.
    EXPECT_EQ(testenv::readFile(archivePath()), testenv::readFile(kPayloadDir + "/SetupFiles.7z"));
    std::string manifest;
    ASSERT_TRUE(GetPayloadManifest(&manifest));
    EXPECT_EQ(manifest, testenv::readFile(kPayloadDir + "/SetupFiles.manifest"));
    SetProgress(0, "");
    ASSERT_TRUE(ExtractSetupFiles());
    const ProgressRecord record = gProgress.read();
    EXPECT_EQ(record.percent, 11);
    EXPECT_EQ(record.text.rfind("SetupFiles/", 0), 0u) << record.text;

    const std::string client = gUnPackDirPath + "/" + kClientPath;
    EXPECT_TRUE(hasDebugInfo(ZORVA_FIXTURE_CLIENT));
    EXPECT_FALSE(hasDebugInfo(client));
    uint32_t parts[4] = {};
    ASSERT_EQ(platform::readFileVersion(client.c_str(), parts), 0);
    EXPECT_EQ(std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                  std::to_string(parts[2]) + "." + std::to_string(parts[3]),
              ZORVA_FIXTURE_VERSION);
    EXPECT_EQ(access(client.c_str(), X_OK), 0);
    EXPECT_TRUE(pathExists(gUnPackDirPath + "/SetupFiles/Uninst/Uninst"));
    EXPECT_TRUE(pathExists(gUnPackDirPath + "/SetupFiles/App/win7+_x64/翻译/说明 文件.txt"));

    const std::string reference = testenv::makeTempDir("reference");
    testenv::ProcessResult r = run({"7z", "x", "-y", "-bd", "-o" + reference, archivePath()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({"diff", "-r", gUnPackDirPath + "/SetupFiles", reference + "/SetupFiles"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST_F(PayloadExtractTest, DamagedOrForeignArchivesFail) {
    // A cut archive, a flipped byte in a packed stream, a file the manifest lacks, a manifest
    // file the archive lacks, and items outside the folder ("../x", an absolute path) all make
    // the unpacking fail, and nothing lands outside the folder.
    const std::string original = testenv::readFile(kPayloadDir + "/SetupFiles.7z");
    ASSERT_GT(original.size(), 1000u);
    const std::string work = testenv::makeTempDir("variants");
    const std::string outsideFile = work + "/absolute";

    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> commands;  // run in `work` on work/v.7z
        std::string data;                                // or these bytes
    };
    std::string flipped = original;
    // The packed streams follow the 32-byte start header; the middle of them is data.
    flipped[32 + (original.size() - 32) / 2] ^= 0x20;
    writeFile(work + "/extra.txt", "not in the manifest");
    writeFile(work + "/in/keep", "k");
    const std::vector<Case> cases = {
        {"cut short", {}, original.substr(0, original.size() / 2)},
        {"flipped byte", {}, flipped},
        {"file missing from the manifest",
         {{"7z", "a", "-t7z", "-bd", work + "/v.7z", work + "/extra.txt"}},
         original},
        {"file added to the manifest",
         {{"7z", "d", "-bd", work + "/v.7z", "SetupFiles/App/win7+_x64/empty.dat"}},
         original},
        {"dot-dot item",
         {{"bsdtar", "--format", "7zip", "-P", "-C", work + "/in", "-cf", work + "/v.7z", "keep",
           "../extra.txt"}},
         ""},
        {"absolute item",
         {{"bsdtar", "--format", "7zip", "-P", "-C", work + "/in", "-cf", work + "/v.7z", "keep",
           outsideFile}},
         ""},
    };
    writeFile(outsideFile, "absolute");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolder();
        fs::remove(work + "/v.7z");
        if (!c.data.empty()) {
            writeFile(work + "/v.7z", c.data);
        }
        for (const auto& command : c.commands) {
            const testenv::ProcessResult r = run(command);
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        }
        fs::copy_file(work + "/v.7z", archivePath(), fs::copy_options::overwrite_existing);
        // Only an unpacking could bring these back.
        fs::remove(work + "/extra.txt");
        fs::remove(outsideFile);
        EXPECT_FALSE(ExtractSetupFiles());
        EXPECT_FALSE(pathExists(work + "/extra.txt"));
        EXPECT_FALSE(pathExists(outsideFile));
        EXPECT_FALSE(pathExists(tmp_ + "/extra.txt"));
        writeFile(work + "/extra.txt", "not in the manifest");
        writeFile(outsideFile, "absolute");
    }
}

TEST(PayloadFullDiskTest, VolumeTooSmallForTheUnpackedFilesFails) {
    // On a 1 MiB volume the archive fits but the files it unpacks to do not: false. The same
    // payload unpacks on a roomy volume (IntactPayloadUnpacksAndMatchesItsManifest).
    if (!isolation::inside()) {
        isolation::rerunInside();
        return;
    }
    const std::string volume = testenv::makeTempDir("fulldisk");
    ASSERT_EQ(mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1048576"), 0) << strerror(errno);
    std::vector<ManifestEntry> entries;
    std::string manifest;
    ASSERT_TRUE(GetPayloadManifest(&manifest));
    ASSERT_TRUE(ParsePayloadManifest(manifest, &entries));
    int64_t unpacked = 0;
    for (const ManifestEntry& entry : entries) {
        unpacked += entry.size;
    }
    EXPECT_GT(unpacked, 2 << 20);
    setenv("TMPDIR", volume.c_str(), 1);
    CreateUnpackDir();
    ASSERT_FALSE(gUnPackDirPath.empty());
    ASSERT_TRUE(UnpackResources());
    EXPECT_FALSE(ExtractSetupFiles());
    ShellDeletePath(gUnPackDirPath);
    unsetenv("TMPDIR");
    umount(volume.c_str());
}

}  // namespace
