// The export and copy jobs of the local album against real media: pictures and recordings made
// by ffmpeg, every written file read back (bytes compared, conversions probed by ffprobe), a
// 40 MiB tmpfs for the free-space test and a read-only bind mount for the copy job, both in a
// mount namespace that the test process makes for itself.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export_job_support.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/base/kxwidgenerator.h"

namespace {

using albumtest::JobMessage;
using albumtest::JobMessages;
using albumtest::readJob;
using albumtest::ResultAlbum;

constexpr char kNamespaceVariable[] = "ZORVA_ALBUM_TEST_IN_NAMESPACE";

std::string run(const std::vector<std::string>& argv) {
    const testenv::ProcessResult p = testenv::runProcess(argv, {}, 120000);
    EXPECT_EQ(0, p.exitCode) << argv[0] << ": " << p.err;
    return p.out;
}

void ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    run(argv);
}

// ffprobe's "key=value" lines of a file's format and streams.
std::string probe(const std::string& path) {
    return run({"ffprobe", "-v", "error", "-show_entries",
                "format=format_name,duration:stream=codec_type,codec_name,width,height", "-of",
                "default=noprint_wrappers=1", path});
}

std::string probeValue(const std::string& path, const std::string& entry) {
    std::string out =
        run({"ffprobe", "-v", "error", "-show_entries", entry, "-of", "csv=p=0", path});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The video packets ffprobe reads from a file.
int videoPackets(const std::string& path) {
    // A transport stream lists its stream under its program as well: the first line counts.
    return std::atoi(run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path})
                         .c_str());
}

// The media every test starts from, made once per test program.
class Media {
public:
    static const Media& get() {
        static Media* media = new Media();
        return *media;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    Media() : dir_(testenv::makeTempDir("albummediasrc")) {
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) {
            ffmpeg(
                {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "1", path(name)});
        }
        // Recordings of several copy chunks each.
        for (const char* name : {"m1.mp4", "m2.mp4"}) {
            ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=2", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path(name)});
        }
        // H.264 with sound in a transport stream: the conversion keeps the pictures only.
        ffmpeg(
            {"-f",        "lavfi",   "-i",      "testsrc=size=320x240:rate=25:duration=3",
             "-f",        "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=3",
             "-c:v",      "libx264", "-preset", "ultrafast",
             "-bf",       "0",       "-g",      "25",
             "-pix_fmt",  "yuv420p", "-c:a",    "aac",
             "-b:a",      "32k",     "-f",      "mpegts",
             path("y.ts")});
    }
    std::string dir_;
};

class AlbumExportTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = testenv::makeTempDir("exportroot");
        folder_ = testenv::makeTempDir("exportto");
        ASSERT_EQ(0, KXLocalAlbum::SetAlbumRoot(root_.c_str()));
        KXWIdGeneratorCreate(&ids_, 4);
        KXWMsgQueueInit(1, 0, 256, 512, &results_);
        album_.InitEventDriven(nullptr, &results_, &ids_, nullptr);
        ASSERT_EQ(0, album_.SetExportFolder(folder_.c_str()));
    }
    void TearDown() override {
        album_.StopAndJoinThread();
        KXWMsgQueueDestroy(&results_);
        KXWIdGeneratorDestroy(&ids_);
    }
    // Copies fixtures into the album root and scans it.
    void fill(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            std::filesystem::copy_file(Media::get().path(name), root_ + "/" + name);
        }
        int32_t id = -1;
        ASSERT_EQ(0, album_.RequestScan(&id, KXLOCALALBUM_FILTER_ALL));
        JobMessages scan = readJob(&results_, id);
        ASSERT_TRUE(scan.ended);
        ASSERT_EQ(0, scan.result);
        positions_ = albumtest::positions(album_);
        ASSERT_EQ(names.size(), positions_.size());
    }
    // Starts an export of the named items, in that order: the request's result.
    int exportItems(const std::vector<std::string>& names, int transcode, int32_t* id) {
        std::vector<uint32_t> sections;
        std::vector<uint32_t> items;
        for (const std::string& name : names) {
            sections.push_back(positions_.at(name).first);
            items.push_back(positions_.at(name).second);
        }
        return album_.RequestExport(id, sections.data(), items.data(),
                                    static_cast<int>(names.size()), transcode);
    }
    std::vector<std::string> exported() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string root_;
    std::string folder_;
    KXWIdGenerator ids_{};
    KXWMsgQueue results_{};
    ResultAlbum album_;
    std::map<std::string, std::pair<uint32_t, uint32_t>> positions_;
};

// Pictures first in the order chosen, then the MP4 files, all copied byte for byte; one
// message per file and the end with 1; every copy's progress ends at 100 %.
TEST_F(AlbumExportTest, PicturesThenMp4CopiesInTheOrderChosen) {
    fill({"p1.jpg", "p2.jpg", "p3.jpg", "m1.mp4", "m2.mp4"});
    int32_t id = -1;
    ASSERT_EQ(3, exportItems({"m2.mp4", "p2.jpg", "p1.jpg", "m1.mp4", "p3.jpg"}, 0, &id));
    EXPECT_EQ(3, album_.GetExportPictureCount());
    EXPECT_EQ(2, album_.GetExportVideoCount());
    const JobMessages job = readJob(&results_, id);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(1, job.result);
    struct Expected {
        const char* name;
        int64_t type;
        int32_t done;
    };
    const Expected expected[] = {
        {"p2.jpg", 1, 1}, {"p1.jpg", 1, 2}, {"p3.jpg", 1, 3}, {"m2.mp4", 2, 1}, {"m1.mp4", 2, 2}};
    ASSERT_EQ(5u, job.files.size());
    for (size_t k = 0; k < 5; ++k) {
        const JobMessage& m = job.files[k];
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(0, m.param0);
        EXPECT_EQ(expected[k].done, m.param1);
        EXPECT_EQ(expected[k].type, m.param);
        EXPECT_EQ(folder_ + "/" + expected[k].name, m.payload);
        EXPECT_EQ(testenv::readFile(Media::get().path(expected[k].name)),
                  testenv::readFile(m.payload));
    }
    // Every copy reports, and the last report of the last one (a recording of two chunks or more)
    // is 100.
    ASSERT_GT(testenv::readFile(Media::get().path("m1.mp4")).size(), 51200u);
    ASSERT_GE(job.progress.size(), 5u);
    EXPECT_EQ(100, job.progress.back());
    for (int32_t percent : job.progress) {
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
    }
    EXPECT_EQ(0, album_.GetExportJob()->failed.load());
}

// A taken name gets the first free number: a.jpg beside a.jpg and a(1).jpg becomes a(2).jpg,
// and the files that were there stay as they were.
TEST_F(AlbumExportTest, TakenNameGetsTheNextNumber) {
    std::filesystem::copy_file(Media::get().path("p1.jpg"), root_ + "/a.jpg");
    testenv::writeFile(folder_ + "/a.jpg", "old");
    testenv::writeFile(folder_ + "/a(1).jpg", "older");
    int32_t id = -1;
    ASSERT_EQ(0, album_.RequestScan(&id, KXLOCALALBUM_FILTER_ALL));
    ASSERT_TRUE(readJob(&results_, id).ended);
    positions_ = albumtest::positions(album_);
    ASSERT_EQ(1, exportItems({"a.jpg"}, 0, &id));
    const JobMessages job = readJob(&results_, id);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(1, job.result);
    ASSERT_EQ(1u, job.files.size());
    EXPECT_EQ(folder_ + "/a(2).jpg", job.files[0].payload);
    EXPECT_EQ(testenv::readFile(Media::get().path("p1.jpg")),
              testenv::readFile(folder_ + "/a(2).jpg"));
    EXPECT_EQ("old", testenv::readFile(folder_ + "/a.jpg"));
    EXPECT_EQ("older", testenv::readFile(folder_ + "/a(1).jpg"));
}

// y.ts becomes y.mp4 through the player: an MP4 that holds the source's pictures (copied, or
// re-encoded to H.264 when asked) and no sound. Progress stays at or below 98 % and the
// conversion's end is the file's message. A second export is refused while this one runs.
TEST_F(AlbumExportTest, TransportStreamBecomesMp4WithoutSound) {
    fill({"y.ts"});
    const std::string source = Media::get().path("y.ts");
    const int frames = videoPackets(source);
    ASSERT_EQ(75, frames);
    for (int transcode : {0, 1}) {
        SCOPED_TRACE(transcode);
        int32_t id = -1;
        ASSERT_EQ(0, exportItems({"y.ts"}, transcode, &id));
        int32_t second = -1;
        EXPECT_EQ(-1, exportItems({"y.ts"}, transcode, &second));
        const JobMessages job = readJob(&results_, id);
        ASSERT_TRUE(job.ended);
        EXPECT_EQ(1, job.result);
        const std::string target = folder_ + (transcode == 0 ? "/y.mp4" : "/y(1).mp4");
        ASSERT_EQ(1u, job.files.size());
        EXPECT_EQ(0, job.files[0].param0);
        EXPECT_EQ(1, job.files[0].param1);
        EXPECT_EQ(2, job.files[0].param);
        EXPECT_EQ(target, job.files[0].payload);
        for (int32_t percent : job.progress) {
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 98);
        }
        const std::string probed = probe(target);
        EXPECT_NE(std::string::npos, probed.find("format_name=mov,mp4")) << probed;
        EXPECT_NE(std::string::npos, probed.find("codec_type=video")) << probed;
        EXPECT_NE(std::string::npos, probed.find("codec_name=h264")) << probed;
        EXPECT_NE(std::string::npos, probed.find("width=320\nheight=240")) << probed;
        EXPECT_EQ(std::string::npos, probed.find("codec_type=audio")) << probed;
        const double seconds = std::atof(probeValue(target, "format=duration").c_str());
        EXPECT_NEAR(3.0, seconds, 0.5);
        if (transcode == 0) {
            // Copied pictures: every one of the source's.
            EXPECT_EQ(frames, videoPackets(target));
        }
    }
}

// While the player converts, the album's thread waits between its looks at the job instead of
// going round at once.
TEST_F(AlbumExportTest, ThreadRestsWhileAConversionRuns) {
    fill({"y.ts"});
    const auto start = std::chrono::steady_clock::now();
    int32_t id = -1;
    ASSERT_EQ(0, exportItems({"y.ts"}, 1, &id));
    const JobMessages job = readJob(&results_, id);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(1, job.result);
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    // Going round at once makes thousands of looks a second; resting between them, at most
    // one every few milliseconds.
    EXPECT_GT(album_.queuedLooks.load(), 0);
    EXPECT_LE(album_.queuedLooks.load(), wallMs / 2 + 10) << "in " << wallMs << " ms";
}

// A cancel of an export whose result is out finds nothing to cancel, even while the album
// still holds the request: it does not answer as if it stopped the export.
TEST_F(AlbumExportTest, CancelAfterTheEndFindsNothing) {
    fill({"p1.jpg"});
    album_.cancelAtTheEnd = true;
    int32_t id = -1;
    ASSERT_EQ(1, exportItems({"p1.jpg"}, 0, &id));
    const JobMessages job = readJob(&results_, id);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(1, job.result);
    EXPECT_FALSE(album_.cancelAtTheEnd.load());
    EXPECT_EQ(-1, album_.cancelAtTheEndResult.load());
    EXPECT_EQ(1u, exported().size());
}

// A cancel while a picture is being copied removes that copy, ends the export with -2 and
// counts the files left (the cancelled one among them) as failed.
TEST_F(AlbumExportTest, CancelDuringACopy) {
    // A large sparse picture whose copy lasts long enough to be cancelled in the middle.
    std::FILE* big = std::fopen((root_ + "/big.jpg").c_str(), "wb");
    ASSERT_NE(nullptr, big);
    ASSERT_EQ(0, ftruncate(fileno(big), 512LL * 1024 * 1024));
    std::fclose(big);
    std::filesystem::copy_file(Media::get().path("p1.jpg"), root_ + "/p1.jpg");
    std::filesystem::copy_file(Media::get().path("m1.mp4"), root_ + "/m1.mp4");
    int32_t id = -1;
    ASSERT_EQ(0, album_.RequestScan(&id, KXLOCALALBUM_FILTER_ALL));
    ASSERT_TRUE(readJob(&results_, id).ended);
    positions_ = albumtest::positions(album_);
    ASSERT_EQ(2, exportItems({"big.jpg", "p1.jpg", "m1.mp4"}, 0, &id));
    bool cancelled = false;
    const JobMessages job = readJob(&results_, id, [&](const JobMessage&) {
        // The first progress message comes from the first chunk of big.jpg.
        if (!cancelled) {
            EXPECT_EQ(0, album_.CancelExport(id));
            cancelled = true;
        }
    });
    ASSERT_TRUE(job.ended);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(-2, job.result);
    EXPECT_TRUE(job.files.empty());
    EXPECT_EQ(std::vector<std::string>{}, exported());
    EXPECT_EQ(3, album_.GetExportJob()->failed.load());
    EXPECT_EQ(-1, album_.CancelExport(id));
}

// ---------------------------------------------------------------------------------------------
// In a mount namespace of the test's own

// Runs this test again in a new mount namespace (where the mounts it makes vanish with it):
// true inside, where the test goes on; outside it checks the inner run and returns false.
bool inOwnMountNamespace() {
    if (std::getenv(kNamespaceVariable) != nullptr) {
        return true;
    }
    if (geteuid() != 0) {
        ADD_FAILURE() << "mounting a tmpfs and a bind mount needs root (as in CI)";
        return false;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const testenv::ProcessResult inner =
        testenv::runProcess({"unshare", "--mount", "--propagation", "private", "env",
                             std::string(kNamespaceVariable) + "=1", self, filter},
                            {}, 280000);
    EXPECT_EQ(0, inner.exitCode) << inner.out << inner.err;
    EXPECT_NE(std::string::npos, inner.out.find("[  PASSED  ] 1 test")) << inner.out;
    return false;
}

// With 40 MiB free the export of a 1 MiB picture ends at once with -3: nothing is written and
// no file message comes.
TEST_F(AlbumExportTest, FullVolumeEndsTheExport) {
    if (!inOwnMountNamespace()) {
        return;
    }
    ASSERT_EQ(0, mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=40m")) << errno;
    std::string bytes(1 << 20, 'p');
    testenv::writeFile(root_ + "/one.jpg", bytes);
    std::filesystem::copy_file(Media::get().path("p1.jpg"), root_ + "/p1.jpg");
    int32_t id = -1;
    ASSERT_EQ(0, album_.RequestScan(&id, KXLOCALALBUM_FILTER_ALL));
    ASSERT_TRUE(readJob(&results_, id).ended);
    positions_ = albumtest::positions(album_);
    ASSERT_EQ(2, exportItems({"one.jpg", "p1.jpg"}, 0, &id));
    const JobMessages job = readJob(&results_, id);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(-3, job.result);
    EXPECT_TRUE(job.files.empty());
    EXPECT_TRUE(job.progress.empty());
    EXPECT_EQ(std::vector<std::string>{}, exported());
    umount(folder_.c_str());
}

// A copy that fills the volume fails and leaves no part of itself: from another volume (the
// bytes go through the buffer) and from the same one (the kernel moves them); the source stays.
TEST_F(AlbumExportTest, CopyOntoAFullVolumeFails) {
    if (!inOwnMountNamespace()) {
        return;
    }
    ASSERT_EQ(0, mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m")) << errno;
    const std::string inside = folder_ + "/inside.jpg";
    testenv::writeFile(inside, std::string(600 << 10, 'i'));
    const std::string outside = root_ + "/outside.jpg";
    testenv::writeFile(outside, std::string(3 << 20, 'o'));
    KXLocalAlbumJob* job = album_.GetExportJob();
    for (const std::string& source : {outside, inside}) {
        const std::string target = folder_ + "/copy.jpg";
        const int64_t size = static_cast<int64_t>(std::filesystem::file_size(source));
        EXPECT_EQ(-1, album_.CopyFileWithProgress(source.c_str(), target.c_str(), size, job))
            << source;
        EXPECT_FALSE(std::filesystem::exists(target)) << source;
        EXPECT_EQ(static_cast<uintmax_t>(size), std::filesystem::file_size(source)) << source;
    }
    umount(folder_.c_str());
}

// The copy job: files from a read-only mount are copied (a picture, an MP4) or converted (a
// TS); a listed text file is counted failed; the list empties and the job ends with 1.
TEST_F(AlbumExportTest, CopyJobFromAReadOnlyMount) {
    if (!inOwnMountNamespace()) {
        return;
    }
    const std::string writable = testenv::makeTempDir("copysource");
    const std::string readOnly = testenv::makeTempDir("copyreadonly");
    for (const char* name : {"p1.jpg", "m1.mp4", "y.ts"}) {
        std::filesystem::copy_file(Media::get().path(name), writable + "/" + name);
    }
    testenv::writeFile(writable + "/notes.txt", "not media");
    ASSERT_EQ(0, mount(writable.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr)) << errno;
    ASSERT_EQ(0,
              mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr))
        << errno;
    // The mount really is read-only: opening for update is refused.
    errno = 0;
    EXPECT_EQ(nullptr, std::fopen((readOnly + "/p1.jpg").c_str(), "r+"));
    EXPECT_EQ(EROFS, errno);

    const std::vector<std::string> paths = {readOnly + "/y.ts", readOnly + "/notes.txt",
                                            readOnly + "/p1.jpg", readOnly + "/m1.mp4"};
    std::vector<const char*> list;
    for (const std::string& path : paths) {
        list.push_back(path.c_str());
    }
    int32_t id = -1;
    ASSERT_EQ(1, album_.RequestCopyFiles(&id, list.data(), static_cast<int>(list.size()), 0));
    const JobMessages job = readJob(&results_, id);
    ASSERT_TRUE(job.ended);
    EXPECT_EQ(1, job.result);
    EXPECT_EQ(0, album_.GetCopyListCount());
    std::map<std::string, int32_t> results;
    for (const JobMessage& m : job.files) {
        results[m.payload] = m.param0;
    }
    const std::map<std::string, int32_t> expected = {
        {"", -1}, {folder_ + "/p1.jpg", 0}, {folder_ + "/m1.mp4", 0}, {folder_ + "/y.mp4", 0}};
    EXPECT_EQ(expected, results);
    EXPECT_EQ(4u, job.files.size());
    EXPECT_EQ(1, album_.GetCopyJob()->failed.load());
    EXPECT_EQ(testenv::readFile(writable + "/p1.jpg"), testenv::readFile(folder_ + "/p1.jpg"));
    EXPECT_EQ(testenv::readFile(writable + "/m1.mp4"), testenv::readFile(folder_ + "/m1.mp4"));
    const std::string probed = probe(folder_ + "/y.mp4");
    EXPECT_NE(std::string::npos, probed.find("format_name=mov,mp4")) << probed;
    EXPECT_NE(std::string::npos, probed.find("codec_name=h264")) << probed;
    EXPECT_EQ(std::string::npos, probed.find("codec_type=audio")) << probed;
    umount(readOnly.c_str());
}

}  // namespace
