/*
 * Drives the multi-source with real files by calling Process in a loop and doing the work of its
 * owner. When a program is announced, the test creates queues for it, hands them over and
 * acknowledges; after each pass it empties the video queues and counts pictures by program number.
 * The end of an inner source arrives as a message, while the end of the whole arrives as the
 * result of Process, and the test records both to compare their order.
 */
#include "player/io/kxplayermultidatasource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "player/codec/kxplayerdemux.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"

// Two transport-stream files that ffmpeg writes, played side by side through the multi-source:
// one program per file, the shorter one's end reported while the longer one goes on.
namespace {

// Each byte is widened to unsigned before the shift, as a top byte of 0x80 or more would overflow
// a signed int. Four bytes must be readable at p.
int32_t be32(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

std::string makeTs(const std::string& dir, const std::string& name, const char* seconds) {
    const std::string path = dir + "/" + name;
    const testenv::ProcessResult made =
        testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                             "-i", "testsrc=size=160x120:rate=25", "-t", seconds, "-c:v", "libx264",
                             "-pix_fmt", "yuv420p", "-f", "mpegts", path});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return path;
}

TEST(MultiSourcePeer, TwoTransportStreamsSideBySide) {
    const std::string dir = testenv::makeTempDir("multisource");
    const std::string shortFile = makeTs(dir, "short.ts", "1");
    const std::string longFile = makeTs(dir, "long.ts", "3");

    // The source keeps working with pointers to these entries, so a map is used: inserting program
    // 2 does not move the queues of program 1.
    std::map<int32_t, MBUFFER> video;
    std::map<int32_t, MBUFFER> audio;
    std::map<int32_t, int> frames;
    std::vector<int32_t> infoTypes;
    std::vector<int32_t> innerEnds;
    int endResult = 0;
    bool shortEndedBeforeTheEnd = false;
    {
        // The inner scope destroys the source before the queues it was given, and before their
        // last frames are taken out below.
        KXPlayerMultiDataSource multi;
        ASSERT_EQ(multi.AddSource(new KXPlayerDataSourceFile(("file://" + shortFile).c_str(), 0)),
                  0);
        ASSERT_EQ(multi.AddSource(new KXPlayerDataSourceFile(("file://" + longFile).c_str(), 0)),
                  0);
        EXPECT_EQ(multi.AddSource(nullptr), -1);
        EXPECT_EQ(multi.NeedsDemux(), 0);
        multi.Start(-1, -1, 0, 0, nullptr, 0);
        // The bound turns a stalled source into a failed check of endResult instead of an endless
        // loop.
        for (int pass = 0; pass < 200000; ++pass) {
            int work = 0;
            const int r = multi.Process(&work);
            if (r == kKXSourceMessage) {
                const KXPlayerMsg& m = multi.message;
                if (m.id == KXPlayerDemux::kMsgMediaInfo) {
                    infoTypes.push_back(m.type);
                    ASSERT_TRUE(m.param & 0x80);
                    // The number stands at offset 12 when 8 bytes of codecs and a 4-byte mask
                    // precede it.
                    EXPECT_EQ(be32(m.payload + 12), m.type);  // the renumbered program
                    const int32_t program = m.type;
                    MBUFFERInit(nullptr, 1 << 20, &video[program]);
                    MBUFFERInit(nullptr, 1 << 16, &audio[program]);
                    multi.SetProgramQueues(program, &audio[program], &video[program]);
                    multi.AckMediaInfo(program);
                } else if (m.id == KXPlayerDemux::kMsgProgramList) {
                    ASSERT_EQ(be32(m.payload), 1);
                    multi.AckProgramList(be32(m.payload + 4));
                } else if (m.id == 16 && m.param == 26) {
                    ASSERT_EQ(m.length, 4);
                    innerEnds.push_back(be32(m.payload));
                }
            } else if (r == kKXSourceEnd) {
                endResult = r;
                shortEndedBeforeTheEnd = !innerEnds.empty();
                break;
            } else {
                ASSERT_GE(r, 0);
            }
            for (auto& [program, q] : video) {
                // The newest frame stays queued while the source runs, as it may still be being
                // assembled; emptying the rest makes room for more.
                while (MBUFFERCount(&q) > 1) {
                    if (MBUFFERFrameGetType(MBUFFERFrontInfo(&q)) == 0) {
                        ++frames[program];
                    }
                    MBUFFERPop(&q);
                }
            }
        }
    }
    // With the source gone nothing is written any more, so the newest frame of each queue can be
    // counted too.
    for (auto& [program, q] : video) {
        while (MBUFFERCount(&q) > 0) {
            if (MBUFFERFrameGetType(MBUFFERFrontInfo(&q)) == 0) {
                ++frames[program];
            }
            MBUFFERPop(&q);
        }
    }
    EXPECT_EQ(endResult, kKXSourceEnd);
    EXPECT_EQ(infoTypes, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(innerEnds, (std::vector<int32_t>{1}));
    EXPECT_TRUE(shortEndedBeforeTheEnd);
    // Every picture of both files (25 a second), the last one of each too.
    EXPECT_EQ(frames[1], 25);
    EXPECT_EQ(frames[2], 75);
    for (auto& [program, q] : video) {
        MBUFFERReset(1, &q);
        MBUFFERReset(1, &audio[program]);
    }
}

}  // namespace
