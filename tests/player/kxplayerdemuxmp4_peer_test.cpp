/*
 * Runs generated MP4 clips through the demultiplexer on one thread and checks its results,
 * announcements and frame counts. play() alternates between topping up a small ring and calling
 * Process(), and the result of a pass steers the loop: 3 yields a message, 6 asks for data from
 * another byte offset, 2 ends the run. Both tests judge only the record that play() returns.
 */
#include "player/codec/kxplayerdemuxmp4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// ffmpeg's MP4 files (the moov behind the mdat, as ffmpeg writes them by default) through the MP4
// demultiplexer, fed the way a file source feeds it: a piece per step into its ring, restarting
// at the byte offset it asks for.
namespace {

// Widening the bytes to unsigned before the shift keeps a top byte of 0x80 or more out of signed
// overflow. The final cast turns FF FF FF FF into -1, which the audio-only test looks for.
int32_t be32(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

struct Played {
    std::vector<int> results;  // every nonzero result, in order
    std::vector<KXPlayerMsg> announced;
    int videoFrames = 0;
    int audioFrames = 0;
};

Played play(const std::string& path) {
    const std::string bytes = testenv::readFile(path);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 16, &ring);
    MBUFFER video;
    MBUFFER audio;
    MBUFFERInit(nullptr, 1 << 21, &video);
    MBUFFERInit(nullptr, 1 << 18, &audio);
    Played run;
    {
        // The inner block destroys the demultiplexer, which was given pointers to the ring and
        // both queues, before those are reset below.
        KXPlayerDemuxMP4 demux;
        demux.SetInput(&ring);
        demux.SetProgramQueues(0, &video, &audio);
        demux.Open(nullptr);
        size_t fed = 0;
        // The bound ends a run that does not reach result 2, so a stall shows up as a failed check
        // rather than a hang.
        for (int step = 0; step < 200000; ++step) {
            if (fed < bytes.size()) {
                const size_t want = std::min<size_t>(4096, bytes.size() - fed);
                // A nearly full ring may take less than it is offered, so the position advances by
                // the count returned and the rest is offered again.
                fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                    bytes.data() + fed, static_cast<int32_t>(want), &ring));
            }
            int work = 0;
            const int r = demux.Process(&work);
            if (r != 0) {
                run.results.push_back(r);
            }
            if (r == 3) {
                run.announced.push_back(*demux.GetMessageSlot());
            } else if (r == 6) {
                // Bytes still in the ring belong to the old position, so they are discarded before
                // the next step writes from the new offset. Otherwise two unrelated stretches of
                // the file would be joined.
                const int64_t offset = demux.SeekToTime(-1);
                MBUFFERSYSBufferDiscard(&ring);
                fed = static_cast<size_t>(offset);
            } else if (r == 2) {
                break;
            }
            // Emptying both queues after a pass keeps them from filling up. Entries whose type is
            // not 0 are popped without being counted.
            for (MBUFFER* q : {&video, &audio}) {
                while (MBUFFERCount(q) > 0) {
                    if (MBUFFERFrameGetType(MBUFFERFrontInfo(q)) == 0) {
                        ++(q == &video ? run.videoFrames : run.audioFrames);
                    }
                    MBUFFERPop(q);
                }
            }
        }
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    MBUFFERSYSBufferReset(1, &ring);
    return run;
}

TEST(Mp4DemuxPeer, MoovLastFileAnnouncesThenDelivers) {
    const std::string dir = testenv::makeTempDir("mp4demux");
    const std::string path = dir + "/clip.mp4";
    const testenv::ProcessResult made = testenv::runProcess({"ffmpeg",
                                                             "-hide_banner",
                                                             "-loglevel",
                                                             "error",
                                                             "-y",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "testsrc=size=160x120:rate=25",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "sine=frequency=440:sample_rate=48000",
                                                             "-t",
                                                             "2",
                                                             "-c:v",
                                                             "libx264",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-c:a",
                                                             "aac",
                                                             path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Played run = play(path);
    ASSERT_GE(run.results.size(), 5u);
    // With the moov at the end, the demultiplexer first jumps forward to it, sends its two
    // messages, then jumps back to the media data.
    EXPECT_EQ(std::vector<int>(run.results.begin(), run.results.begin() + 4),
              (std::vector<int>{6, 3, 3, 6}));
    EXPECT_EQ(run.results.back(), 2);
    ASSERT_EQ(run.announced.size(), 2u);
    EXPECT_EQ(run.announced[0].id, KXPlayerDemux::kMsgMediaInfo);
    EXPECT_EQ(run.announced[0].arg, 0u);
    EXPECT_EQ(run.announced[0].param, 0x02 | 0x08 | 0x10 | 0x80);
    EXPECT_EQ(run.announced[0].length, 24);
    EXPECT_EQ(be32(run.announced[0].payload), 200);
    EXPECT_EQ(be32(run.announced[0].payload + 4), 100);
    EXPECT_EQ(be32(run.announced[0].payload + 8), 3);
    EXPECT_EQ(run.announced[1].id, KXPlayerDemux::kMsgProgramList);
    // One 4-byte word plus 8 bytes for the single program; the transport-stream test expects 20
    // bytes for two.
    EXPECT_EQ(run.announced[1].length, 12);
    // 2 seconds at 25 pictures a second.
    EXPECT_EQ(run.videoFrames, 50);
    // AAC codes 1,024 samples a frame, so 2 x 48,000 / 1,024 gives about 94; the bound is looser
    // to allow for the encoder's edges.
    EXPECT_GT(run.audioFrames, 90);
}

TEST(Mp4DemuxPeer, AudioOnlyFileAnnouncesNoVideo) {
    const std::string dir = testenv::makeTempDir("mp4audio");
    const std::string path = dir + "/sound.mp4";
    const testenv::ProcessResult made = testenv::runProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:a", "aac", path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Played run = play(path);
    ASSERT_GE(run.announced.size(), 1u);
    // -1 stands where the clip with pictures has its video codec, 100.
    EXPECT_EQ(be32(run.announced[0].payload + 4), -1);
    EXPECT_EQ(be32(run.announced[0].payload + 8), 2);
    EXPECT_GT(run.audioFrames, 40);
}

}  // namespace
