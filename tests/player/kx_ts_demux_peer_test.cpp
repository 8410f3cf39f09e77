#include "player/container/kx_ts_demux.h"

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
    auto collect = [&](int slot) {
        SlotQueues& q = queues[slot];
        for (int s = 0; s < 2; ++s) {
            MBUFFER* m = s == 0 ? &q.audio : &q.video;
            const int pid = demux.slots[slot].pid[s];
            // The newest frame may still be assembling.
            while (MBUFFERCount(m) > 1) {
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
            collect(slot);
        }
        if (r == -1 && MBUFFERSYSBufferDataSize(&ring) == 0) {
            break;
        }
    }
    ASSERT_EQ(queues.size(), 2u);
    ASSERT_EQ(got.size(), 4u);
    for (auto& [pid, pts] : expected) {
        // The reader holds back a final unbounded video PES that fits one packet: no start code
        // follows it and its header was parsed in its only packet.
        std::vector<int64_t> ours = got[pid];
        ASSERT_GE(ours.size() + 1, pts.size()) << "pid " << pid;
        ours.resize(std::min(ours.size(), pts.size()));
        std::vector<int64_t> theirs(pts.begin(), pts.begin() + static_cast<long>(ours.size()));
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] != theirs[i]) {
                ADD_FAILURE() << "pid " << pid << " packet " << i << " of " << pts.size() << ": "
                              << ours[i] << " != " << theirs[i];
                break;
            }
        }
        EXPECT_GE(ours.size() + 1, pts.size()) << "pid " << pid;
    }
    for (auto& [slot, q] : queues) {
        MBUFFERReset(1, &q.video);
        MBUFFERReset(1, &q.audio);
    }
    MBUFFERSYSBufferReset(1, &ring);
}

}  // namespace
