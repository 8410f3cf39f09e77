// The cloud-storage data source end to end over real peers: ffmpeg-made H.264 and H.265 clips
// packed into data units, served by nginx, with index pages and the media key from the python
// management peer (tests/peers/zorva_server_peer.py) through a hosted management client and the
// HTTP reader; the frames in the track queues against ffmpeg's Annex-B output, the ranges in
// nginx's log, the H.265 frames checked with ffprobe.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cloudstorage_peer_fixture.h"

using namespace cspeer;

// Three events (H.264, H.264 with its body encrypted, H.265) play into the track queue: the
// H.264 frames equal ffmpeg's Annex-B stream byte for byte, messages 14 and 15 come before the
// first frame, the switch to H.265 is a codec-change record and no new 14, and ffprobe reads
// the H.265 frames back; every piece file is read open-ended at normal speed.
TEST(ZorvaCloudStorageDataSourcePeer, PlaysThreeEvents) {
    ASSERT_TRUE(certs().made);
    Fixture fx;
    ASSERT_TRUE(fx.ready);
    const Played p = play(fx.replies(), fx.events(), 1);
    ASSERT_EQ(kKXSourceEnd, p.result);

    ASSERT_EQ(2u, p.messages.size());
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_INFO, p.messages[0].id);
    EXPECT_EQ(ZORVA_CS_MEDIA_INFO_SUBCOMMAND, p.messages[0].param);
    EXPECT_EQ(ZORVA_CS_MSG_MEDIA_START, p.messages[1].id);
    EXPECT_EQ(0u, p.framesAtMessage[1]);

    // The record frames split the stream: before the H.265 record, the two H.264 events.
    size_t record = p.video.size();
    for (size_t i = 1; i < p.video.size(); ++i) {
        if (MBUFFERFrameGetType(&p.video[i].info) == CSCLIENTDX_RECORD_VIDEO_CODEC &&
            p.video[i].info.extra == 101) {
            record = i;
            break;
        }
    }
    ASSERT_LT(record, p.video.size());
    Bytes twice = fx.h264;
    twice.insert(twice.end(), fx.h264.begin(), fx.h264.end());
    EXPECT_TRUE(bytesOf(p.video, 0, record) == twice) << "H.264 frames differ from ffmpeg's";
    const Bytes hevc = bytesOf(p.video, record, p.video.size());
    EXPECT_TRUE(hevc == fx.h265) << "H.265 frames differ from ffmpeg's";
    const std::string path = fx.dir + "/played.h265";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(hevc.data()),
               static_cast<std::streamsize>(hevc.size()));
    std::string probe;
    ASSERT_TRUE(run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                     "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path},
                    &probe));
    EXPECT_NE(std::string::npos, probe.find("hevc,10")) << probe;

    for (const std::string& range : fx.ranges()) {
        EXPECT_EQ("-", range) << "one open-ended transfer per file";
    }
}

// At four times the normal speed every piece is asked for with its own bounded range.
TEST(ZorvaCloudStorageDataSourcePeer, FastSpeedReadsBoundedRanges) {
    ASSERT_TRUE(certs().made);
    Fixture fx;
    ASSERT_TRUE(fx.ready);
    const Played p = play(fx.replies(), fx.events(), 4);
    ASSERT_EQ(kKXSourceEnd, p.result);
    std::vector<std::string> expected;
    for (const Segment& s : fx.segments) {
        for (size_t i = 0; i < s.sizes.size(); ++i) {
            expected.push_back("bytes=" + std::to_string(s.offsets[i]) + "-" +
                               std::to_string(s.offsets[i] + s.sizes[i] - 1));
        }
    }
    EXPECT_EQ(expected, fx.ranges());
}

// Pieces from the python HTTP peer, one file each, the failures scripted in each index's
// authorisation text: a piece answered 503 twice is read on the third attempt and one answered
// 503 three times ends with -1051; a transfer cut mid-body is read on from the byte reached (the
// peer sees a Range from there); a 403 on the second piece asks the pages again from that index
// (the management peer sees "start" 1) and every frame still arrives once.
TEST(ZorvaCloudStorageDataSourcePeer, PieceRetriesAndForbidden) {
    ASSERT_TRUE(certs().made);
    const std::string dir = testenv::makeTempDir("cspieces");
    const Bytes h264 = makeClip(dir, false, 15);
    ASSERT_FALSE(h264.empty());
    const int64_t start = 1700000000000LL;
    const Segment seg = packEvent(accessUnits(h264, false), false, start, false);
    ASSERT_EQ(3u, seg.sizes.size());
    struct Row {
        const char* name;
        std::vector<std::string> auth;
        int result;
        std::vector<std::string> log;  // pieces.log
        bool repaged;
    };
    const std::string cut = std::to_string(seg.sizes[0] / 2);
    const std::vector<Row> rows = {
        {"503 twice",
         {"fail=2&status=503"},
         kKXSourceEnd,
         {"p0.bin -", "p0.bin -", "p0.bin -", "p1.bin -", "p2.bin -"},
         false},
        {"503 three times",
         {"fail=3&status=503"},
         -1051,
         {"p0.bin -", "p0.bin -", "p0.bin -"},
         false},
        {"cut",
         {"cut=" + cut},
         kKXSourceEnd,
         {"p0.bin -", "p0.bin bytes=" + cut + "-", "p1.bin -", "p2.bin -"},
         false},
        {"403",
         {"", "fail=1&status=403"},
         kKXSourceEnd,
         {"p0.bin -", "p1.bin -", "p1.bin -", "p2.bin -"},
         true},
    };
    for (const Row& row : rows) {
        const std::string root = testenv::makeTempDir("csroot");
        for (size_t i = 0; i < seg.sizes.size(); ++i) {
            std::ofstream(root + "/p" + std::to_string(i) + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(seg.file.data() + seg.offsets[i]),
                       seg.sizes[i]);
        }
        peers::Process http;
        int port = 0;
        ASSERT_TRUE(peers::startPythonPeer(&http, "http_peer.py",
                                           {"--root", root, "--lifetime", "120"}, &port));
        const std::string time = "\"timestamp\":\"" + std::to_string(start) + "\"";
        std::vector<zorvapeer::Reply> replies;
        replies.push_back(zorvapeer::Reply("/vurn/index/v1/getEventIndexesByPage",
                                           pageReply(seg, true, 1), {}, "\"start\":1"));
        replies.push_back(zorvapeer::Reply("/vurn/index/v1/getEventIndexesByPage",
                                           pageReply(seg, true, 0, row.auth), {}, time, "reply",
                                           true));
        KXWCloudStorageEvent_s ev = csfake::event(start, 1500);
        std::snprintf(ev.szBaseUrl, sizeof(ev.szBaseUrl), "http://127.0.0.1:%d/piece/", port);
        std::vector<std::string> bodies;
        const Played p = play(replies, {ev}, 1, &bodies);
        EXPECT_EQ(row.result, p.result) << row.name;
        std::vector<std::string> log;
        std::istringstream lines(testenv::readFile(root + "/pieces.log"));
        for (std::string line; std::getline(lines, line);) {
            log.push_back(line);
        }
        EXPECT_EQ(row.log, log) << row.name;
        if (row.result == kKXSourceEnd) {
            EXPECT_TRUE(bytesOf(p.video, 0, p.video.size()) == h264) << row.name;
        }
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(row.repaged ? 2u : 1u, bodies.size()) << row.name;
        if (row.repaged && bodies.size() == 2) {
            EXPECT_NE(std::string::npos, bodies[1].find("\"start\":1")) << bodies[1];
        }
    }
}
