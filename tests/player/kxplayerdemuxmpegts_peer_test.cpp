/*
 * Drives the transport-stream demultiplexer on one thread through a command queue and a reply
 * queue. In both tests a media announcement is met by enabling the program with its own pair of
 * frame queues, then posting the announcement's id and number back as the answer. The first test
 * loads a whole file and compares the frames with what ffprobe lists. The second feeds a few
 * packets at a time, so that it can place hand-made private packets between them and check the
 * state after each stage.
 */
#include "player/codec/kxplayerdemuxmpegts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/player/es_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// A two-program file that ffmpeg writes (H.264 + AAC each), through the transport-stream
// demultiplexer driven by its command and reply queues as the engine drives it: the
// announcements, then each program's media frames against ffprobe's packets.
namespace {

// The common form for both sides of the comparison: filled from ffprobe's text and from the frame
// information in the demultiplexer's queues.
struct Packet {
    int64_t pts;
    bool key;
};

int32_t be32(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

TEST(MpegTsDemuxPeer, TwoProgramsAnnouncedThenDelivered) {
    const std::string dir = testenv::makeTempDir("tsdemux");
    std::string errors;
    const std::string path = esfix::twoProgramTs(dir, {"-g", "25"}, &errors);
    ASSERT_FALSE(path.empty()) << errors;
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                             "packet=stream_index,pts,flags", "-of", "csv=p=0", path});
    std::map<int, std::vector<Packet>> expected;  // by stream index: 0 v1, 1 a1, 2 v2, 3 a2
    std::istringstream ps(probe.out);
    std::string line;
    while (std::getline(ps, line)) {
        int index = -1;
        long long pts = -1;
        char flags[8] = {};
        // A line such as "0,3600,K__" gives stream 0, time 3600 and a key packet. A line without a
        // numeric time matches fewer than three fields and is skipped. The width 7 leaves room for
        // the terminating zero in the 8-byte array.
        if (std::sscanf(line.c_str(), "%d,%lld,%7s", &index, &pts, flags) == 3) {
            expected[index].push_back({pts, flags[0] == 'K'});
        }
    }
    ASSERT_EQ(expected.size(), 4u) << probe.out;

    const std::string bytes = testenv::readFile(path);
    MBUFFERSYS ring;
    // The ring holds the entire file, so one write is enough and the loop below only has to call
    // Process().
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes.size()) + 1, &ring);
    MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &ring);
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 16, 512);
    replies.Init(1, 0, 16, 512);
    KXPlayerDemuxMPEGTS demux;
    demux.Attach(&commands, &replies);
    demux.SetInput(&ring);
    commands.Post(KXPlayerDemux::kCmdStop, 99, 1, 0, 0);  // drain: the file is all there

    // EnableProgram is given the addresses of these elements. A std::map leaves existing elements
    // in place when it grows, so the first program's pointers stay valid when the second is added;
    // a vector could move them.
    std::map<int32_t, MBUFFER> video;
    std::map<int32_t, MBUFFER> audio;
    std::vector<KXPlayerMsg> announced;
    std::map<int, std::vector<Packet>> got;  // by stream index, as ffprobe numbers them
    // Moves finished entries from the queues into the record. While the run goes on, the newest
    // entry of a queue stays until another is behind it; the last call, with all set, takes that
    // one too.
    auto collect = [&](bool all) {
        for (auto& [program, q] : video) {
            for (int s = 0; s < 2; ++s) {
                MBUFFER* m = s == 0 ? &q : &audio[program];
                while (MBUFFERCount(m) > (all ? 0 : 1)) {
                    const MBUFFERFrameInfo* info = MBUFFERFrontInfo(m);
                    // Entries of another type and empty ones have no counterpart in ffprobe's
                    // list, so they are popped without being recorded.
                    if (MBUFFERFrameGetType(info) == 0 && MBUFFERFrontSize(m) > 0) {
                        // Program 2's audio becomes (2 - 1) * 2 + 1 = 3, the index of a2 in the
                        // expected map.
                        got[(program - 1) * 2 + s].push_back(
                            {info->timestamp, MBUFFERFrameGetBit28(info) != 0});
                    }
                    MBUFFERPop(m);
                }
            }
        }
    };
    bool drained = false;
    // The bound stops the loop if the drained reply does not come; the check of the flag after the
    // loop then fails.
    for (int pass = 0; pass < 100000 && !drained; ++pass) {
        int work = 0;
        demux.Process(&work);
        KXPlayerMsg m;
        while (replies.Take(&m) == 0) {
            if (m.id == KXPlayerDemux::kMsgMediaInfo) {
                announced.push_back(m);
                // The type field of this message carries the program number, which is also the key
                // of both maps.
                const int32_t program = m.type;
                MBUFFERInit(nullptr, 1 << 20, &video[program]);
                MBUFFERInit(nullptr, 1 << 20, &audio[program]);
                // The queues are initialised and enabled before the answer is posted, so they are
                // in place when a later Process() reads it.
                demux.EnableProgram(program, 1, &video[program], &audio[program]);
                commands.Post(m.id, m.arg, 0, 0, 0);
            } else if (m.id == KXPlayerDemux::kMsgProgramList) {
                announced.push_back(m);
                commands.Post(m.id, m.arg, 0, 0, 0);
            } else if (m.id == KXPlayerDemux::kMsgDrainedStop) {
                // The number posted with the stop command comes back in its reply.
                EXPECT_EQ(m.arg, 99u);
                drained = true;
            }
        }
        collect(false);
    }
    collect(true);
    ASSERT_TRUE(drained);
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[0].id, KXPlayerDemux::kMsgMediaInfo);
    EXPECT_EQ(announced[0].type, 1);
    EXPECT_EQ(be32(announced[0].payload), 200);      // AAC
    EXPECT_EQ(be32(announced[0].payload + 4), 100);  // H.264
    EXPECT_EQ(be32(announced[0].payload + 8), 3);
    EXPECT_EQ(announced[1].id, KXPlayerDemux::kMsgMediaInfo);
    EXPECT_EQ(announced[1].type, 2);
    EXPECT_EQ(announced[2].id, KXPlayerDemux::kMsgProgramList);
    EXPECT_EQ(announced[2].param, 0);
    // One word for the count plus 8 bytes for each of the two programs, 20 bytes in all.
    EXPECT_EQ(announced[2].length, 4 + 8 * 2);
    EXPECT_EQ(be32(announced[2].payload), 2);
    EXPECT_EQ(be32(announced[2].payload + 4), 1);
    EXPECT_EQ(be32(announced[2].payload + 8), 2);

    for (auto& [index, packets] : expected) {
        SCOPED_TRACE(testing::Message() << "stream " << index);
        // A stream that delivered nothing yields an empty list here, and the size check reports
        // it.
        const std::vector<Packet>& ours = got[index];
        ASSERT_EQ(ours.size(), packets.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].pts, packets[i].pts) << i;
            // Even indexes are the video streams; the key flag is compared for those alone.
            if (index % 2 == 0) {
                EXPECT_EQ(ours[i].key, packets[i].key) << i;
            }
        }
    }
    for (auto& [program, q] : video) {
        MBUFFERReset(1, &q);
        MBUFFERReset(1, &audio[program]);
    }
    MBUFFERSYSBufferReset(1, &ring);
}

// A private packet on the null PID: 0x47, PID 0x1FFF, payload only, padded with 0xFF.
std::string privatePacket(const std::vector<uint8_t>& payload) {
    std::string p(188, '\xFF');
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = static_cast<char>(0xFF);
    p[3] = 0x10;
    // The payload may have at most 184 bytes, the 188 of a packet less its 4-byte header. What it
    // does not cover keeps the 0xFF padding.
    for (size_t i = 0; i < payload.size(); ++i) {
        p[4 + i] = static_cast<char>(payload[i]);
    }
    return p;
}

TEST(MpegTsDemuxPeer, MarkerWaitAndPrivateCommands) {
    const std::string dir = testenv::makeTempDir("tsprivate");
    const std::string path = dir + "/two.ts";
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
                                                             "1",
                                                             "-map",
                                                             "0:v",
                                                             "-map",
                                                             "0:v",
                                                             "-c:v",
                                                             "libx264",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-program",
                                                             "program_num=1:st=0",
                                                             "-program",
                                                             "program_num=2:st=1",
                                                             "-f",
                                                             "mpegts",
                                                             path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = testenv::readFile(path);
    // The stages below use the first 32 packets of the file, so it must be longer than that.
    ASSERT_GT(bytes.size(), 188u * 40);

    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes.size()) + 8192, &ring);
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(1, 0, 16, 512);
    replies.Init(1, 0, 16, 512);
    KXPlayerDemuxMPEGTS demux;
    demux.Attach(&commands, &replies);
    demux.SetInput(&ring);
    // Marker mode is set before any data arrives; the reset further down depends on it to start
    // the wait.
    demux.SetMarkerMode();
    MBUFFER video[2];
    MBUFFER audio[2];
    for (int i = 0; i < 2; ++i) {
        MBUFFERInit(nullptr, 1 << 20, &video[i]);
        MBUFFERInit(nullptr, 1 << 16, &audio[i]);
    }
    // Runs a fixed number of passes and returns the replies seen, answering announcements on the
    // way. The 0x80 test picks out the messages that lead to enabling a program: the times message
    // checked below has 0x110, which lacks that bit, so it is answered without enabling anything
    // again.
    auto run = [&](int passes) {
        std::vector<KXPlayerMsg> seen;
        for (int pass = 0; pass < passes; ++pass) {
            int work = 0;
            demux.Process(&work);
            KXPlayerMsg m;
            while (replies.Take(&m) == 0) {
                seen.push_back(m);
                if (m.id == KXPlayerDemux::kMsgMediaInfo && (m.param & 0x80)) {
                    const int i = m.type - 1;
                    demux.EnableProgram(m.type, 1, &video[i], &audio[i]);
                }
                if (m.id == KXPlayerDemux::kMsgMediaInfo ||
                    m.id == KXPlayerDemux::kMsgProgramList) {
                    commands.Post(m.id, m.arg, 0, 0, 0);
                }
            }
        }
        return seen;
    };
    MBUFFERSYSBufferWrite(bytes.data(), 188 * 20, &ring);
    run(20);
    ASSERT_LE(MBUFFERSYSBufferDataSize(&ring), 188);  // the last packet waits for the next

    // A reset with the flag in marker mode: media packets are passed over until the marker.
    commands.Post(KXPlayerDemux::kCmdReset, 5, 1, 0, -1);
    // One pass is enough for the command to be read and answered with its own id.
    const auto resetReply = run(1);
    ASSERT_EQ(resetReply.size(), 1u);
    EXPECT_EQ(resetReply[0].id, KXPlayerDemux::kCmdReset);
    EXPECT_EQ(demux.IsWaitingForMarker(), 1);
    // Drops the frames of the first 20 packets but keeps the queues usable, so the counts checked
    // later cover only what follows the reset.
    for (MBUFFER& q : video) {
        MBUFFERReset(0, &q);
    }
    // Packets 20 to 29 continue the file where the first write stopped.
    MBUFFERSYSBufferWrite(bytes.data() + 188 * 20, 188 * 10, &ring);
    // In both commands the second byte equals the number of bytes that follow it: 2 for the index
    // and the kind, 0 for the marker.
    const std::string commandsPacket =
        privatePacket({0x10, 2, 2, 0, 3, /* command 2, program index 0, kind 3 */
                       0, 0,             /* command 0: the marker */
                       0xFF});
    MBUFFERSYSBufferWrite(commandsPacket.data(), 188, &ring);
    auto seen = run(3);
    EXPECT_EQ(demux.IsWaitingForMarker(), 0);
    ASSERT_EQ(seen.size(), 1u);  // the notice of kind 3, and no frame for it
    EXPECT_EQ(seen[0].id, KXPlayerDemux::kMsgNotice);
    EXPECT_EQ(seen[0].param, 1);
    // The single marker command reaches the queues of both programs.
    for (MBUFFER& q : video) {
        ASSERT_EQ(MBUFFERCount(&q), 1);  // the marker and nothing of the ten packets before it
        const MBUFFERFrameInfo* info = MBUFFERFrontInfo(&q);
        EXPECT_EQ(MBUFFERFrameGetType(info), 2u);
        EXPECT_TRUE(MBUFFERFrameGetBit23(info));
    }

    // Times of the recording: a x 1000 and b.
    std::vector<uint8_t> times = {0xF1};
    for (uint64_t v : {uint64_t{1700000000}, uint64_t{123456789}}) {
        // Writes the highest byte first. 1700000000 is 0x6553F100, so its eight bytes are four
        // zeros, then 65 53 F1 00. With the leading 0xF1 and both values the payload is 17 bytes
        // long.
        for (int i = 7; i >= 0; --i) {
            times.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    const std::string timesPacket = privatePacket(times);
    MBUFFERSYSBufferWrite(timesPacket.data(), 188, &ring);
    MBUFFERSYSBufferWrite(bytes.data() + 188 * 30, 188, &ring);  // a packet must follow it
    seen = run(2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, KXPlayerDemux::kMsgMediaInfo);
    EXPECT_EQ(seen[0].param, 0x110);
    EXPECT_EQ(seen[0].type, 1);
    // The product is 0x18BCFE56800, sent as the words 0x18B and 0xCFE56800. The low word has its
    // top bit set, so be32 returns it as negative; without the cast to uint32_t, widening would
    // fill the upper half with ones and spoil the result.
    EXPECT_EQ(static_cast<int64_t>((uint64_t(uint32_t(be32(seen[0].payload))) << 32) |
                                   uint32_t(be32(seen[0].payload + 4))),
              int64_t{1700000000} * 1000);
    EXPECT_EQ(be32(seen[0].payload + 12), 123456789);
    // A time too large for milliseconds (found by fuzzing): it wraps instead of overflowing.
    std::vector<uint8_t> huge = {0xF1, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Extends the payload to the same 17 bytes as before, with zero as the second value.
    huge.resize(17, 0);
    const std::string hugePacket = privatePacket(huge);
    MBUFFERSYSBufferWrite(hugePacket.data(), 188, &ring);
    MBUFFERSYSBufferWrite(bytes.data() + 188 * 31, 188, &ring);
    seen = run(2);
    ASSERT_EQ(seen.size(), 1u);
    // The comparison is made in unsigned arithmetic, where wrapping is defined: (2^63 - 1) * 1000
    // modulo 2^64 is 2^64 - 1000, or 0xFFFFFFFFFFFFFC18.
    EXPECT_EQ(
        (uint64_t(uint32_t(be32(seen[0].payload))) << 32) | uint32_t(be32(seen[0].payload + 4)),
        uint64_t{0x7FFFFFFFFFFFFFFF} * 1000u);

    for (int i = 0; i < 2; ++i) {
        MBUFFERReset(1, &video[i]);
        MBUFFERReset(1, &audio[i]);
    }
    MBUFFERSYSBufferReset(1, &ring);
}

}  // namespace
