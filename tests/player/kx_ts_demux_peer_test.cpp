#include "player/container/kx_ts_demux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/player/es_fixtures.h"
#include "tests/player/ts_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// A two-program file that ffmpeg writes, read by our reader (split mode 0): per program the
// packets that ffprobe lists, with their PTS.
namespace {

struct SlotQueues {
    MBUFFER video;
    MBUFFER audio;
};

TEST(KxTsDemuxPeer, ReadsFfmpegTwoProgramFile) {
    const std::string dir = testenv::makeTempDir("tsreader");
    std::string errors;
    const std::string path = esfix::twoProgramTs(dir, {}, &errors);
    ASSERT_FALSE(path.empty()) << errors;
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                             "packet=stream_index,pts:stream=index,id", "-of", "csv=p=0", path});
    // ffprobe's PTS per PID.
    const testenv::ProcessResult ids =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                             "stream=index,id,codec_type", "-of", "csv=p=0", path});
    std::map<int, int> pidOfIndex;
    std::istringstream is(ids.out);
    std::string line;
    while (std::getline(is, line)) {
        int index = -1;
        char type[32] = {};
        unsigned pid = 0;
        if (std::sscanf(line.c_str(), "%d,%31[^,],%x", &index, type, &pid) == 3) {
            pidOfIndex[index] = static_cast<int>(pid);
        }
    }
    ASSERT_EQ(pidOfIndex.size(), 4u) << ids.out;
    const testenv::ProcessResult packets =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts",
                             "-of", "csv=p=0", path});
    std::map<int, std::vector<int64_t>> expected;  // by PID
    std::istringstream ps(packets.out);
    while (std::getline(ps, line)) {
        int index = -1;
        long long pts = -1;
        if (std::sscanf(line.c_str(), "%d,%lld", &index, &pts) == 2) {
            expected[pidOfIndex[index]].push_back(pts);
        }
    }

    const std::string bytes = testenv::readFile(path);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes.size()) + 1, &ring);
    MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &ring);
    KXTSDemuxContext demux;
    kx_ts_demux_init(&demux);
    kx_ts_demux_set_input(&ring, &demux);
    kx_ts_demux_set_split_mode(0, &demux);
    kx_ts_demux_set_end_of_input(&demux);
    std::map<int, SlotQueues> queues;
    std::map<int, std::vector<int64_t>> got;  // by PID
    auto collect = [&](int slot, bool all) {
        SlotQueues& q = queues[slot];
        for (int s = 0; s < 2; ++s) {
            MBUFFER* m = s == 0 ? &q.audio : &q.video;
            const int pid = demux.slots[slot].pid[s];
            // The newest frame may still be assembling until the input has ended.
            while (MBUFFERCount(m) > (all ? 0 : 1)) {
                const MBUFFERFrameInfo* info = MBUFFERFrontInfo(m);
                if (MBUFFERFrameGetType(info) == 0 && MBUFFERFrontSize(m) > 0) {
                    got[pid].push_back(info->timestamp);
                }
                MBUFFERPop(m);
            }
        }
    };
    for (int i = 0; i < 1000000; ++i) {
        const int32_t r = kx_ts_demux_read_packet(&demux);
        if (r == 3) {
            for (int s = 0; s < KX_TS_DEMUX_MAX; ++s) {
                if (demux.slotChanges[0][s] != 0 && queues.find(s) == queues.end()) {
                    SlotQueues& q = queues[s];
                    MBUFFERInit(nullptr, 1 << 20, &q.video);
                    MBUFFERInit(nullptr, 1 << 20, &q.audio);
                    kx_ts_demux_set_queues(&q.video, &q.audio, s, &demux);
                }
            }
        }
        for (auto& [slot, q] : queues) {
            collect(slot, false);
        }
        if (r == -1 && MBUFFERSYSBufferDataSize(&ring) == 0) {
            break;
        }
    }
    // The input has ended: the newest frames are whole too.
    for (auto& [slot, q] : queues) {
        collect(slot, true);
    }
    ASSERT_EQ(queues.size(), 2u);
    ASSERT_EQ(got.size(), 4u);
    for (auto& [pid, pts] : expected) {
        // Every packet, the last one of each stream with its own time.
        EXPECT_EQ(got[pid], pts) << "pid " << pid;
    }
    for (auto& [slot, q] : queues) {
        MBUFFERReset(1, &q.video);
        MBUFFERReset(1, &q.audio);
    }
    MBUFFERSYSBufferReset(1, &ring);
}

// Every frame of one file through our reader (key detection on, split mode 1, as the
// demultiplexer sets it), video of the first program only, in order.
struct ReadFrame {
    MBUFFERFrameInfo info;
    tsfix::Bytes bytes;
};

std::vector<ReadFrame> readVideo(const std::string& path) {
    const std::string bytes = testenv::readFile(path);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(bytes.size()) + 1, &ring);
    MBUFFERSYSBufferWrite(bytes.data(), static_cast<int32_t>(bytes.size()), &ring);
    KXTSDemuxContext demux;
    kx_ts_demux_init(&demux);
    kx_ts_demux_set_input(&ring, &demux);
    kx_ts_demux_set_split_mode(1, &demux);
    kx_ts_demux_set_key_detection(1, &demux);
    kx_ts_demux_set_end_of_input(&demux);
    SlotQueues q;
    MBUFFERInit(nullptr, 1 << 21, &q.video);
    MBUFFERInit(nullptr, 1 << 20, &q.audio);
    bool attached = false;
    std::vector<ReadFrame> frames;
    auto take = [&](bool all) {
        while (MBUFFERCount(&q.video) > (all ? 0 : 1)) {
            const uint8_t* data = MBUFFERFrontData(&q.video);
            frames.push_back({*MBUFFERFrontInfo(&q.video),
                              tsfix::Bytes(data, data + MBUFFERFrontSize(&q.video))});
            MBUFFERPop(&q.video);
        }
        while (MBUFFERCount(&q.audio) > 0) {
            MBUFFERPop(&q.audio);
        }
    };
    for (int i = 0; i < 1000000; ++i) {
        const int32_t r = kx_ts_demux_read_packet(&demux);
        if (r == 3 && !attached && demux.slots[0].inUse) {
            kx_ts_demux_set_queues(&q.video, &q.audio, 0, &demux);
            attached = true;
        }
        take(false);
        if (r == -1 && MBUFFERSYSBufferDataSize(&ring) == 0) {
            break;
        }
    }
    take(true);
    MBUFFERReset(1, &q.video);
    MBUFFERReset(1, &q.audio);
    MBUFFERSYSBufferReset(1, &ring);
    return frames;
}

// An H.265 file of libx265 (its first key picture is an IDR of NAL type 20, the next a CRA of
// type 21): our reader marks exactly the pictures that ffprobe calls key frames, the first
// picture among them, and gives every picture with ffprobe's time.
TEST(KxTsDemuxPeer, MarksEveryH265KeyPictureOfLibx265) {
    const std::string dir = testenv::makeTempDir("tshevc");
    const std::string ts =
        esfix::ffmpegMake(dir, "hevc.ts",
                          {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "50",
                           "-pix_fmt", "yuv420p", "-c:v", "libx265", "-x265-params",
                           "log-level=error", "-g", "25", "-f", "mpegts"});
    ASSERT_FALSE(ts.empty());
    const std::string path = dir + "/hevc.ts";
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=pts,flags", "-of", "csv=p=0", path});
    std::vector<std::pair<int64_t, bool>> expected;
    std::istringstream ps(probe.out);
    std::string line;
    while (std::getline(ps, line)) {
        long long pts = -1;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lld,%7s", &pts, flags) == 2) {
            expected.emplace_back(pts, flags[0] == 'K');
        }
    }
    ASSERT_EQ(expected.size(), 50u) << probe.out;
    ASSERT_TRUE(expected[0].second);
    std::vector<std::pair<int64_t, bool>> pictures;
    for (const ReadFrame& f : readVideo(path)) {
        if (MBUFFERFrameGetType(&f.info) == 0 && !f.bytes.empty()) {
            pictures.emplace_back(f.info.timestamp, MBUFFERFrameGetBit28(&f.info) != 0);
        }
    }
    EXPECT_EQ(pictures, expected);
}

// The same file read by our reader and written again by our writer: the writer drops video
// before the first key frame, so every picture comes through only when the reader marked the
// first one; ffprobe counts all 50 and ffmpeg decodes the file without an error.
TEST(KxTsDemuxPeer, H265FileRoundTripKeepsEveryPicture) {
    const std::string dir = testenv::makeTempDir("tshevctrip");
    ASSERT_FALSE(esfix::ffmpegMake(dir, "hevc.ts",
                                   {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                    "-frames:v", "50", "-pix_fmt", "yuv420p", "-c:v", "libx265",
                                    "-x265-params", "log-level=error", "-g", "25", "-f", "mpegts"})
                     .empty());
    tsfix::TsWriterRig rig(2, 0x24, 0);
    for (const ReadFrame& f : readVideo(dir + "/hevc.ts")) {
        MBUFFERFrameInfo info = f.info;  // with its extra value: the codec of a codec record
        info.dataLen = static_cast<int32_t>(f.bytes.size());
        ASSERT_EQ(MBUFFERWriteWithInfo(f.bytes.data(), info.dataLen, &info, &rig.video), 0);
    }
    // The writer leaves the newest frame until another follows: an empty control record does.
    rig.pushVideo({}, -1, -1, 2u << 29);
    const std::string out = dir + "/again.ts";
    FILE* file = std::fopen(out.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (const tsfix::Packet& packet : rig.run()) {
        std::fwrite(packet.data(), 1, packet.size(), file);
    }
    std::fclose(file);
    const testenv::ProcessResult count = testenv::runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
         "stream=codec_name,nb_read_frames", "-of", "csv=p=0", out});
    // ffprobe lists the stream once on its own and once inside its program.
    EXPECT_EQ(count.out.substr(0, count.out.find('\n')), "hevc,50") << count.out;
    const testenv::ProcessResult decode =
        testenv::runProcess({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
}

}  // namespace
