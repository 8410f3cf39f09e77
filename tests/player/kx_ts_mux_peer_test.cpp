/*
 * Encodes short test clips with ffmpeg, cuts them into access units or audio frames and queues
 * these in a writer rig with made-up timestamps. While queueing, the test notes which codec and
 * times should come out. The rig's packets then go to disk, and the file is decoded and probed by
 * the external tools, whose text output is compared with those notes. The newest frame of each
 * queue is left out of the notes, since the writer holds it back.
 */
#include "player/container/kx_ts_mux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/kx_nal.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/ts_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// Files of our transport-stream writer read by ffmpeg and ffprobe: no error, and the packet
// counts, PTS and codecs we wrote.
namespace {

using esfix::AccessUnit;
using esfix::accessUnits;
using esfix::adtsFrames;
using esfix::ffmpegMake;
using tsfix::Bytes;

// Times are in 90 kHz ticks, the unit ffprobe prints for transport streams, so they compare
// without conversion.
struct Expected {
    std::string codec;
    std::vector<int64_t> pts;
};

// Runs the writer over the queued frames and writes the packets to a file.
void writeFile(tsfix::TsWriterRig& rig, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const tsfix::Packet& p : rig.run()) {
        std::fwrite(p.data(), 1, p.size(), f);
    }
    // Closing flushes the buffered data; the peers open the path only after this.
    std::fclose(f);
}

// ffmpeg decodes the file without an error line; ffprobe lists our packets per stream.
void checkWithPeers(const std::string& path, const std::map<int, Expected>& expected) {
    // Decoding to the null output exercises the whole file. The exit code alone is not enough,
    // because ffmpeg can report decode errors and still exit with 0.
    const testenv::ProcessResult decode =
        testenv::runProcess({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "") << path;
    const testenv::ProcessResult streams =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                             "stream=index,codec_name,codec_tag_string", "-of", "csv=p=0", path});
    const testenv::ProcessResult packets =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts",
                             "-of", "csv=p=0", path});
    std::map<int, std::string> codecs;
    std::istringstream s(streams.out);
    std::string line;
    while (std::getline(s, line)) {
        int index = -1;
        char name[64] = {};
        char tag[64] = {};
        // Two fields suffice, so a line without a tag still counts. The width 63 leaves room for
        // the terminator.
        if (std::sscanf(line.c_str(), "%d,%63[^,],%63s", &index, name, tag) >= 2) {
            // A stream type ffprobe can't name is identified by its tag instead, as the A-law case
            // needs.
            codecs[index] = std::string(name) == "unknown" ? std::string(tag) : std::string(name);
        }
    }
    std::map<int, std::vector<int64_t>> pts;
    std::istringstream p(packets.out);
    while (std::getline(p, line)) {
        int index = -1;
        long long t = -1;
        // A packet without a PTS prints N/A, fails this match and so leaves the list one entry
        // short.
        if (std::sscanf(line.c_str(), "%d,%lld", &index, &t) == 2) {
            pts[index].push_back(t);
        }
    }
    ASSERT_EQ(codecs.size(), expected.size()) << streams.out;
    for (const auto& [index, e] : expected) {
        EXPECT_EQ(codecs[index], e.codec) << path;
        EXPECT_EQ(pts[index], e.pts) << path << " stream " << index;
    }
}

struct PeerCase {
    const char* name;
    const char* video;  // encoder or empty
    const char* audio;  // "aac", "alaw" or empty
};

// Our files for the four program layouts the client records.
TEST(KxTsMuxPeer, FfmpegReadsOurFiles) {
    const std::string dir = testenv::makeTempDir("tswriter");
    const PeerCase cases[] = {{"h264_aac", "libx264", "aac"},
                              {"hevc_aac", "libx265", "aac"},
                              {"h264_alaw", "libx264", "alaw"},
                              {"aac_only", "", "aac"}};
    for (const PeerCase& c : cases) {
        const bool hasVideo = c.video[0] != '\0';
        const bool h265 = std::string(c.video) == "libx265";
        const bool aac = std::string(c.audio) == "aac";
        // Bit 1 selects video and bit 0 audio: 3 for both, 1 for aac_only. Every case has audio.
        const int32_t mask = (hasVideo ? 2 : 0) | 1;
        tsfix::TsWriterRig rig(mask, hasVideo ? (h265 ? 0x24 : 0x1B) : 0, aac ? 0x0F : 0x90);
        std::map<int, Expected> expected;
        int nextIndex = 0;
        if (hasVideo) {
            // No B-frames, so decode order equals presentation order and one time can serve as
            // both stamps below.
            const std::string es =
                ffmpegMake(dir, std::string(c.name) + (h265 ? ".hevc" : ".h264"),
                           {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "50",
                            "-pix_fmt", "yuv420p", "-c:v", c.video, "-g", "25", "-bf", "0"});
            ASSERT_FALSE(es.empty()) << c.name;
            Bytes config;
            const std::vector<AccessUnit> units = accessUnits(es, h265, &config);
            ASSERT_EQ(units.size(), 50u) << c.name;
            // The configuration frame holds the stream's own parameter sets.
            rig.push(&rig.video, config, 0, -1, 1u << 29);
            Expected v{h265 ? "hevc" : "h264", {}};
            for (size_t i = 0; i < units.size(); ++i) {
                // 25 frames per second is 90000 / 25 = 3600 ticks a frame, starting at 100 ms:
                // 9000, 12600 and so on.
                const int64_t t = 3600 * static_cast<int64_t>(i) + 9000;
                rig.pushVideo(units[i].bytes, t, t, units[i].key ? tsfix::kKey : 0);
                // Of 50 units 49 are expected, the last at 9000 + 48 * 3600 = 181800.
                if (i + 1 < units.size()) {
                    v.pts.push_back(t);
                }
            }
            expected[nextIndex++] = v;
        }
        // 144 is 0x90, the A-law stream type given to the rig, as ffprobe prints it in a tag.
        Expected a{aac ? "aac" : "[144][0][0][0]", {}};
        if (aac) {
            const std::string es =
                ffmpegMake(dir, std::string(c.name) + ".aac",
                           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                            "-ac", "2", "-c:a", "aac", "-f", "adts"});
            const std::vector<Bytes> frames = adtsFrames(es);
            ASSERT_GT(frames.size(), 50u);
            for (size_t i = 0; i < frames.size(); ++i) {
                // An AAC frame holds 1024 samples: 1024 * 90000 / 48000 = 1920 ticks.
                const int64_t t = 1920 * static_cast<int64_t>(i) + 9000;
                rig.pushAudio(frames[i], t);
                if (i + 1 < frames.size()) {
                    a.pts.push_back(t);
                }
            }
        } else {
            const std::string es =
                ffmpegMake(dir, std::string(c.name) + ".alaw",
                           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2",
                            "-c:a", "pcm_alaw", "-f", "alaw"});
            // Two seconds at 8000 one-byte samples. It divides evenly into 50 chunks of 320, so
            // the slices below never run past the end.
            ASSERT_EQ(es.size(), 16000u);
            for (size_t i = 0; i * 320 < es.size(); ++i) {
                // 320 samples last 40 ms, which is 3600 ticks.
                const int64_t t = 3600 * static_cast<int64_t>(i) + 9000;
                rig.pushAudio(Bytes(es.begin() + static_cast<long>(i * 320),
                                    es.begin() + static_cast<long>(i * 320 + 320)),
                              t);
                if ((i + 1) * 320 < es.size()) {
                    a.pts.push_back(t);
                }
            }
        }
        // ffprobe numbers the streams in PMT order: audio first.
        std::map<int, Expected> ordered;
        ordered[0] = a;
        if (hasVideo) {
            ordered[1] = expected[0];
        }
        const std::string path = dir + "/" + c.name + ".ts";
        writeFile(rig, path);
        checkWithPeers(path, ordered);
    }
}

}  // namespace
