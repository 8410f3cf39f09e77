// The file source reading a transport stream made by ffmpeg, whole and in order.

#include <gtest/gtest.h>

#include <string>

#include "player/io/kxplayerdatasourcefile.h"
#include "source_fixtures.h"
#include "support/peer_process.h"
#include "support/test_env.h"

using namespace sourcefx;

namespace {

// A file source with one output ring, stepped until it runs (or fails).
struct FileRig {
    FileRig(const std::string& url, int32_t forced = 0, int32_t ringSize = 1 << 20)
        : ring(ringSize), source(url.c_str(), forced) {
        source.outputs[0] = KXPlayerOutputSlot{nullptr, nullptr, &ring.ring, 1, 0};
    }
    int step() {
        int work = 0;
        return source.Process(&work);
    }
    Ring ring;
    KXPlayerDataSourceFile source;
};

}  // namespace

// The whole file arrives in order, block by block, and its end gives 2 in state 0.
TEST(KXPlayerDataSourceFileTest, ReadsTheWholeFileFromFfmpeg) {
    const std::string dir = testenv::makeTempDir("ffclip");
    const std::string path = dir + "/clip.ts";
    const auto made = testenv::runProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-f", "mpegts", path},
        {}, 120000);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Bytes expected = readFileBytes(path);
    ASSERT_GT(expected.size(), 20000u);
    FileRig rig("file://" + path, 0, 65536);
    rig.source.Start(-1, -1, 0, 0, nullptr, 0);
    ASSERT_EQ(rig.step(), kKXSourceMediaKnown);
    Bytes got;
    int rc = 0;
    for (int i = 0; i < 10000 && rc == 0; ++i) {
        rc = rig.step();
        const int32_t inRing = MBUFFERSYSBufferDataSize(&rig.ring.ring);
        EXPECT_LE(inRing, 65535);
        const Bytes part = rig.ring.drain();
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(rc, kKXSourceEnd);
    EXPECT_EQ(rig.source.state, KX_SOURCE_IDLE);
    EXPECT_EQ(rig.source.GetFile(), nullptr);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rig.source.GetReceivedBytes(0), static_cast<int64_t>(expected.size()));
}
