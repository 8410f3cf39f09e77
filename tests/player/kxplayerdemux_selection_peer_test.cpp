#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "player/codec/kxplayerdemuxmp4.h"
#include "player/codec/kxplayerdemuxmpegts.h"
#include "tests/player/es_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// The program selection and buffer operations of the transport-stream demultiplexer on a
// two-program file that ffmpeg writes, and the seek operations of the MP4 demultiplexer on
// ffmpeg's MP4 file.
namespace {

struct Counts {
    std::map<int32_t, int> video;  // media frames by program, after the selection was made
    std::map<int32_t, int> audio;
    std::map<int32_t, int64_t> firstVideoTime;  // of each program, before any selection
    int hasOutputsBeforeQueues = -1;
    int hasOutputsWithQueues = -1;
};

// Demultiplexes the whole file as the engine drives it; each announced program gets queues.
// Once both programs are listed, `select` runs and the frames queued so far are dropped: the
// counts are what arrives after it.
// `before` runs before the demultiplexer is attached, `eachPass` after every pass once the
// selection was made (before the queues are emptied).
Counts run(const std::string& path, const std::function<void(KXPlayerDemuxMPEGTS&)>& select,
           const std::function<void(KXPlayerDemuxMPEGTS&)>& before = nullptr,
           const std::function<void(KXPlayerDemuxMPEGTS&)>& eachPass = nullptr) {
    const std::string bytes = testenv::readFile(path);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes.size()) + 1, &ring);
    MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &ring);
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 16, 512);
    replies.Init(1, 0, 16, 512);
    std::map<int32_t, MBUFFER> video;
    std::map<int32_t, MBUFFER> audio;
    Counts counts;
    bool selected = false;
    {
        KXPlayerDemuxMPEGTS demux;
        if (before) {
            before(demux);
        }
        demux.Attach(&commands, &replies);
        demux.SetInput(&ring);
        commands.Post(KXPlayerDemux::kCmdStop, 99, 1, 0, 0);
        auto collect = [&](bool all) {
            for (auto& [program, q] : video) {
                for (MBUFFER* m : {&q, &audio[program]}) {
                    while (MBUFFERCount(m) > (all ? 0 : 1)) {
                        const MBUFFERFrameInfo* info = MBUFFERFrontInfo(m);
                        if (MBUFFERFrameGetType(info) == 0 && MBUFFERFrontSize(m) > 0) {
                            if (m == &q && counts.firstVideoTime.count(program) == 0) {
                                counts.firstVideoTime[program] = info->timestamp;
                            }
                            if (selected) {
                                ++(m == &q ? counts.video[program] : counts.audio[program]);
                            }
                        }
                        MBUFFERPop(m);
                    }
                }
            }
        };
        bool drained = false;
        for (int pass = 0; pass < 100000 && !drained; ++pass) {
            int work = 0;
            demux.Process(&work);
            KXPlayerMsg m;
            while (replies.Take(&m) == 0) {
                if (m.id == KXPlayerDemux::kMsgMediaInfo) {
                    const int32_t program = m.type;
                    if (counts.hasOutputsBeforeQueues == -1) {
                        counts.hasOutputsBeforeQueues = demux.HasOutputs();
                    }
                    // A demultiplexer read from a fresh state announces its programs again.
                    if (video.count(program) == 0) {
                        MBUFFERInit(nullptr, 1 << 20, &video[program]);
                        MBUFFERInit(nullptr, 1 << 20, &audio[program]);
                        counts.video[program] = 0;
                        counts.audio[program] = 0;
                    }
                    demux.SetProgramQueues(program, &video[program], &audio[program]);
                    commands.Post(m.id, m.arg, 0, 0, 0);
                } else if (m.id == KXPlayerDemux::kMsgProgramList) {
                    if (!selected) {
                        counts.hasOutputsWithQueues = demux.HasOutputs();
                        collect(true);
                        select(demux);
                        selected = true;
                    }
                    commands.Post(m.id, m.arg, 0, 0, 0);
                } else if (m.id == KXPlayerDemux::kMsgDrainedStop) {
                    drained = true;
                }
            }
            if (selected && eachPass) {
                eachPass(demux);
            }
            collect(false);
        }
        collect(true);
        EXPECT_TRUE(drained);
    }
    for (auto& [program, q] : video) {
        MBUFFERReset(1, &q);
        MBUFFERReset(1, &audio[program]);
    }
    MBUFFERSYSBufferReset(1, &ring);
    return counts;
}

class DemuxSelectionPeerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(testenv::makeTempDir("tsselect"));
        std::string errors;
        path_ = new std::string(esfix::twoProgramTs(*dir_, {"-g", "25"}, &errors));
        ASSERT_FALSE(path_->empty()) << errors;
    }
    static void TearDownTestSuite() {
        delete path_;
        delete dir_;
        path_ = dir_ = nullptr;
    }
    static std::string* dir_;
    static std::string* path_;
};
std::string* DemuxSelectionPeerTest::dir_ = nullptr;
std::string* DemuxSelectionPeerTest::path_ = nullptr;

// Which programs keep delivering after a selection: a list of program numbers, one program
// (-1 the first), or none.
TEST_F(DemuxSelectionPeerTest, SelectionDecidesWhichProgramsDeliver) {
    struct Case {
        const char* name;
        std::function<void(KXPlayerDemuxMPEGTS&)> select;
        bool first;
        bool second;
    };
    const int32_t both[] = {1, 2};
    const int32_t second[] = {2};
    const Case cases[] = {
        {"nothing selected", [](KXPlayerDemuxMPEGTS&) {}, true, true},
        {"programs 1 and 2", [&](KXPlayerDemuxMPEGTS& d) { d.SelectPrograms(both, 2); }, true,
         true},
        {"programs {2}", [&](KXPlayerDemuxMPEGTS& d) { d.SelectPrograms(second, 1); }, false, true},
        {"program 1", [](KXPlayerDemuxMPEGTS& d) { d.SelectProgram(1); }, true, false},
        {"program 2", [](KXPlayerDemuxMPEGTS& d) { d.SelectProgram(2); }, false, true},
        {"program -1", [](KXPlayerDemuxMPEGTS& d) { d.SelectProgram(-1); }, true, false},
        {"selection cleared", [](KXPlayerDemuxMPEGTS& d) { d.ClearProgramSelection(); }, false,
         false},
        {"cleared, then program 2",
         [](KXPlayerDemuxMPEGTS& d) {
             d.ClearProgramSelection();
             d.SelectProgram(2);
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Counts counts = run(*path_, c.select);
        ASSERT_EQ(counts.video.size(), 2u);
        EXPECT_EQ(counts.video.at(1) > 0, c.first) << counts.video.at(1);
        EXPECT_EQ(counts.audio.at(1) > 0, c.first) << counts.audio.at(1);
        EXPECT_EQ(counts.video.at(2) > 0, c.second) << counts.video.at(2);
        EXPECT_EQ(counts.audio.at(2) > 0, c.second) << counts.audio.at(2);
    }
}

// A program announced but without queues leaves the demultiplexer without outputs.
TEST_F(DemuxSelectionPeerTest, HasOutputsOnceEveryProgramHasQueues) {
    const Counts counts = run(*path_, [](KXPlayerDemuxMPEGTS&) {});
    EXPECT_EQ(counts.hasOutputsBeforeQueues, 0);
    EXPECT_EQ(counts.hasOutputsWithQueues, 1);
}

// The timestamp gap: each stream's first frame lies that far after its first time stamp.
TEST_F(DemuxSelectionPeerTest, TimestampGapOffsetsTheFirstFrame) {
    const auto nothing = [](KXPlayerDemuxMPEGTS&) {};
    const Counts plain = run(*path_, nothing);
    const Counts off =
        run(*path_, nothing, [](KXPlayerDemuxMPEGTS& d) { d.SetTimestampGap(0, 500); });
    const Counts on =
        run(*path_, nothing, [](KXPlayerDemuxMPEGTS& d) { d.SetTimestampGap(1, 40); });
    for (const int32_t program : {1, 2}) {
        SCOPED_TRACE(program);
        ASSERT_EQ(plain.firstVideoTime.count(program), 1u);
        EXPECT_EQ(off.firstVideoTime.at(program), plain.firstVideoTime.at(program));
        EXPECT_EQ(on.firstVideoTime.at(program), plain.firstVideoTime.at(program) + 40 * 90);
    }
}

// Clearing the buffers empties every program's queues; the demultiplexer still answers its
// draining stop.
TEST_F(DemuxSelectionPeerTest, ClearBuffersEmptiesTheQueues) {
    int queuedBefore = 0;
    int queuedAfter = -1;
    auto queued = [](KXPlayerDemuxMPEGTS& d) {
        int n = 0;
        for (int32_t index = 0; index < 2; ++index) {
            MBUFFER* v = nullptr;
            MBUFFER* a = nullptr;
            d.GetProgramQueues(index, &v, &a);
            n += (v != nullptr ? MBUFFERCount(v) : 0) + (a != nullptr ? MBUFFERCount(a) : 0);
        }
        return n;
    };
    const Counts counts = run(
        *path_, [](KXPlayerDemuxMPEGTS&) {}, nullptr,
        [&](KXPlayerDemuxMPEGTS& d) {
            // Once frames wait in the queues, clear them.
            if (queuedAfter == -1 && queued(d) >= 4) {
                queuedBefore = queued(d);
                d.ClearBuffers();
                queuedAfter = queued(d);
            }
        });
    EXPECT_GE(queuedBefore, 4);
    EXPECT_EQ(queuedAfter, 0);
    EXPECT_EQ(counts.video.size(), 2u);
}

// An MP4 file through the MP4 demultiplexer, fed as a file source feeds it; `seekAt` is asked
// of SeekToTime once the header is read, the input then restarts where it says. Returns the
// first video frame after that point; IsSeekable before and after the header in `seekable`.
struct Mp4Run {
    int seekableBefore = -1;
    int seekableAfter = -1;
    int64_t earlySeek = -1;
    int64_t firstTime = -1;
    bool firstKey = false;
};

Mp4Run playMp4(const std::string& path, int32_t seekAt) {
    const std::string bytes = testenv::readFile(path);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 16, &ring);
    MBUFFER video;
    MBUFFER audio;
    MBUFFERInit(nullptr, 1 << 21, &video);
    MBUFFERInit(nullptr, 1 << 18, &audio);
    Mp4Run out;
    {
        KXPlayerDemuxMP4 demux;
        demux.SetInput(&ring);
        demux.SetProgramQueues(0, &video, &audio);
        demux.Open(nullptr);
        out.seekableBefore = demux.IsSeekable();
        out.earlySeek = demux.SeekToTime(1);
        size_t fed = 0;
        bool seeked = false;
        for (int step = 0; step < 200000 && out.firstTime < 0; ++step) {
            if (fed < bytes.size()) {
                const size_t want = std::min<size_t>(4096, bytes.size() - fed);
                fed += static_cast<size_t>(MBUFFERSYSBufferWriteSome(
                    bytes.data() + fed, static_cast<int32_t>(want), &ring));
            }
            int work = 0;
            const int r = demux.Process(&work);
            if (r == 6) {
                const int64_t offset = demux.SeekToTime(-1);
                MBUFFERSYSBufferDiscard(&ring);
                fed = static_cast<size_t>(offset);
            } else if (r == 2) {
                break;
            }
            if (!seeked && demux.IsSeekable() == 1) {
                out.seekableAfter = 1;
                seeked = true;
                const int64_t offset = demux.SeekToTime(seekAt);
                // The owner moves the input there and the demultiplexer re-bases on it.
                demux.Reset(1, -1);
                fed = static_cast<size_t>(offset);
                for (MBUFFER* q : {&video, &audio}) {
                    MBUFFERReset(0, q);
                }
                continue;
            }
            while (seeked && MBUFFERCount(&video) > 0) {
                const MBUFFERFrameInfo* info = MBUFFERFrontInfo(&video);
                if (MBUFFERFrameGetType(info) == 0 && out.firstTime < 0) {
                    out.firstTime = info->timestamp;
                    out.firstKey = MBUFFERFrameGetBit28(info) != 0;
                }
                MBUFFERPop(&video);
            }
            while (MBUFFERCount(&audio) > 0) {
                MBUFFERPop(&audio);
            }
        }
    }
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);
    MBUFFERSYSBufferReset(1, &ring);
    return out;
}

// Before its header the MP4 demultiplexer cannot seek (the position stays 0); after it, a seek
// to a whole second restarts the input at that second's group of pictures (a key frame every
// second).
TEST(Mp4DemuxSeekPeer, SeeksOnceTheHeaderIsRead) {
    const std::string dir = testenv::makeTempDir("mp4seek");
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
                                                             "-t",
                                                             "4",
                                                             "-c:v",
                                                             "libx264",
                                                             "-g",
                                                             "25",
                                                             "-bf",
                                                             "0",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-movflags",
                                                             "+faststart",
                                                             path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (const int32_t seconds : {0, 2, 3}) {
        SCOPED_TRACE(seconds);
        const Mp4Run run = playMp4(path, seconds);
        EXPECT_EQ(run.seekableBefore, 0);
        EXPECT_EQ(run.earlySeek, 0);
        EXPECT_EQ(run.seekableAfter, 1);
        ASSERT_GE(run.firstTime, 0);
        EXPECT_TRUE(run.firstKey);
        // The movie clock of ffmpeg's file counts milliseconds.
        EXPECT_NEAR(static_cast<double>(run.firstTime), seconds * 1000.0, 40.0);
    }
}

}  // namespace
