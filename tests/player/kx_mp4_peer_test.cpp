/*
 * Runs ffmpeg and ffprobe as child processes and takes their output as the reference for the MP4
 * reader and writer. In one direction ffmpeg makes the file, the probe helpers turn ffprobe's text
 * into maps keyed by stream index, and the reader's frames are compared with those packets one by
 * one. In the other direction ffmpeg makes elementary streams, which are cut into frames and
 * pushed into a writer rig with 90 kHz times; the finished file then goes back through ffprobe,
 * ffmpeg and, in one test, our own reader. Each test works in its own temporary directory and
 * shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "player/container/kx_mp4_reader.h"
#include "player/container/kx_mp4_writer.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/mp4_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// MP4 files against ffmpeg and ffprobe: files ffmpeg makes (moov first and last; H.264, H.265,
// AAC) read by our reader and compared packet by packet with ffprobe; files our writer makes
// from ffmpeg's elementary streams opened by ffprobe and ffmpeg without an error.
namespace {

using mp4fix::Bytes;
using mp4fix::Frame;

// One packet as ffprobe lists it. The time stays in units of the stream's time base, so it means
// nothing without the matching StreamInfo::timeBase.
struct Packet {
    int64_t pts;
    int32_t size;
    bool key;
};

// What ffprobe reports of one stream. The time base starts at 1 rather than 0 because compareTrack
// divides by it.
struct StreamInfo {
    std::string codec;
    int64_t timeBase = 1;  // denominator of 1/N
    int width = 0;
    int height = 0;
    int64_t packets = 0;
    double duration = 0;
};

// Packets are grouped by stream and keep the order ffprobe prints them in, which is the order they
// are stored and decoded, not shown. A line that does not give all four fields, such as one with
// "N/A" for the time, is dropped and then shows up as a count mismatch in the caller.
std::map<int, std::vector<Packet>> probePackets(const std::string& path) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                             "packet=stream_index,pts,size,flags", "-of", "csv=p=0", path});
    std::map<int, std::vector<Packet>> out;
    std::istringstream s(p.out);
    std::string line;
    while (std::getline(s, line)) {
        int index = -1;
        long long pts = 0;
        int size = 0;
        char flags[16] = {};
        // A line "0,512,1834,K__" gives stream 0, time 512, size 1834 and a key packet. The width
        // 15 leaves room for the terminating zero in the 16 bytes, and the set stops at a comma,
        // so further columns do not matter.
        if (std::sscanf(line.c_str(), "%d,%lld,%d,%15[^,\n]", &index, &pts, &size, flags) == 4) {
            out[index].push_back({pts, size, flags[0] == 'K'});
        }
    }
    return out;
}

// With -count_packets ffprobe reads the whole file, so nb_read_packets is a real count and not a
// header field. What it prints on stderr goes to the caller, who can demand that it is empty.
std::map<int, StreamInfo> probeStreams(const std::string& path, std::string* errors) {
    const testenv::ProcessResult p = testenv::runProcess(
        {"ffprobe", "-v", "error", "-count_packets", "-show_entries",
         "stream=index,codec_name,time_base,width,height,nb_read_packets,duration", "-of",
         "default=nw=1", path});
    *errors = p.err;
    std::map<int, StreamInfo> out;
    std::istringstream s(p.out);
    std::string line;
    // The output has no section marks (nw=1), so an "index" line is the only sign that a new
    // stream begins; the keys after it are filed under that index until the next one.
    int index = -1;
    while (std::getline(s, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "index") {
            index = std::stoi(value);
        } else if (key == "codec_name") {
            out[index].codec = value;
        } else if (key == "time_base" && value.find('/') != std::string::npos) {
            // Only the denominator is kept: "1/12800" gives 12800. This holds for MP4, where a
            // track's time base is one over its time scale.
            out[index].timeBase = std::stoll(value.substr(value.find('/') + 1));
        } else if (key == "width") {
            out[index].width = std::atoi(value.c_str());
        } else if (key == "height") {
            out[index].height = std::atoi(value.c_str());
        } else if (key == "nb_read_packets") {
            out[index].packets = std::atoll(value.c_str());
        } else if (key == "duration") {
            out[index].duration = std::atof(value.c_str());
        }
    }
    return out;
}

// One file for ffmpeg to make. videoCodec is the code our reader must report for it: 100 for the
// H.264 files, 101 for the H.265 ones.
struct MadeFile {
    const char* name;
    std::vector<std::string> args;
    int32_t videoCodec;
};

// Both lavfi sources are endless, so "-t 2" is what ends the file: 50 pictures at 25 per second,
// with a key picture at least every 25. The extra arguments go after both inputs, so ffmpeg takes
// them as output options.
std::vector<std::string> sourceArgs(const char* videoCodec, const std::vector<std::string>& more) {
    std::vector<std::string> a = {
        "-f",   "lavfi",    "-i",       "testsrc=size=320x240:rate=25",
        "-f",   "lavfi",    "-i",       "sine=frequency=440:sample_rate=48000",
        "-t",   "2",        "-pix_fmt", "yuv420p",
        "-c:v", videoCodec, "-g",       "25",
        "-c:a", "aac",      "-ac",      "2"};
    // The hvc1 sample entry keeps the HEVC parameter sets in the header, while ffmpeg's default
    // for MP4, hev1, also allows them among the samples.
    if (std::string(videoCodec) == "libx265") {
        a.insert(a.end(), {"-tag:v", "hvc1", "-x265-params", "log-level=error"});
    }
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Our frames of one track against ffprobe's packets of the stream: sizes and key flags equal,
// times equal in movie units up to one constant offset (ffmpeg's edit lists shift ffprobe's
// times; the reader counts only empty edits).
void compareTrack(const std::vector<Frame>& ours, const std::vector<Packet>& theirs,
                  int64_t timeBase, const std::string& what) {
    // A failed ASSERT here leaves only this helper, not the calling test. The two checks together
    // make element 0 of both lists valid for the offset below.
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    ASSERT_FALSE(ours.empty()) << what;
    // Example with a 48000 time base: a first packet at -1024 is -21 ms after integer division, so
    // if our first time is 0 the offset is 21, and our frame at 21 then matches ffprobe's 0. The
    // division drops up to a millisecond, which the tolerance of 1.0 below has to absorb.
    const int64_t offset = ours[0].info.timestamp - theirs[0].pts * 1000 / timeBase;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(ours[i].bytes.size()), theirs[i].size) << what << " " << i;
        // ffprobe marks every AAC packet as key, so the audio frames need this bit as well as the
        // key pictures.
        EXPECT_EQ(MBUFFERFrameGetBit28(&ours[i].info) != 0, theirs[i].key) << what << " " << i;
        const double theirMs = static_cast<double>(theirs[i].pts) * 1000.0 / timeBase;
        EXPECT_NEAR(static_cast<double>(ours[i].info.timestamp - offset), theirMs, 1.0)
            << what << " " << i;
    }
}

// Files made by ffmpeg, moov first and last, read in ring mode: frames equal ffprobe's packets.
TEST(KxMp4Peer, ReadsFilesMadeByFfmpeg) {
    const std::string dir = testenv::makeTempDir("mp4peer");
    const std::vector<MadeFile> files = {
        {"h264_last.mp4", sourceArgs("libx264", {"-bf", "2"}), 100},
        {"h264_first.mp4", sourceArgs("libx264", {"-bf", "0", "-movflags", "faststart"}), 100},
        {"h265_first.mp4", sourceArgs("libx265", {"-movflags", "faststart"}), 101},
        {"h265_last.mp4", sourceArgs("libx265", {}), 101},
    };
    for (const MadeFile& m : files) {
        const std::string made = esfix::ffmpegMake(dir, m.name, m.args);
        ASSERT_FALSE(made.empty()) << m.name;
        const std::string path = dir + "/" + m.name;
        // The reader gets the bytes from memory, while ffprobe opens the same file by its path.
        const Bytes file(made.begin(), made.end());
        std::string errors;
        std::map<int, StreamInfo> streams = probeStreams(path, &errors);
        std::map<int, std::vector<Packet>> packets = probePackets(path);
        // Must stop the test here: indexing a map for a missing stream would quietly add an empty
        // entry. ffmpeg puts the video first, so stream 0 is video and stream 1 audio.
        ASSERT_EQ(streams.size(), 2u) << m.name;

        // Each mode gets a fresh reader from the start of the file. Without Annex B the sizes must
        // equal ffprobe's exactly; with it, the sizes differ by known amounts and are checked
        // separately.
        for (int annexB = 0; annexB < 2; ++annexB) {
            mp4fix::ReaderRig reader(file, 1 << 20);
            KXMP4ReaderSetSplitFlag(0, &reader.r);
            KXMP4ReaderSetAnnexB(annexB, &reader.r);
            std::vector<Frame> frames;
            EXPECT_EQ(reader.readAll(&frames), KX_MP4R_END) << m.name;
            EXPECT_EQ(KXMP4ReaderGetVideoCodec(&reader.r), m.videoCodec) << m.name;
            EXPECT_EQ(KXMP4ReaderGetAudioCodec(&reader.r), 200) << m.name;
            const std::vector<Frame> video = mp4fix::media(frames, true);
            const std::vector<Frame> audio = mp4fix::media(frames, false);
            const std::string what = std::string(m.name) + (annexB ? " annexB" : "");
            if (!annexB) {
                compareTrack(video, packets[0], streams[0].timeBase, what + " video");
                compareTrack(audio, packets[1], streams[1].timeBase, what + " audio");
                continue;
            }
            // Key samples gain the stored parameter sets, AAC samples a 7-byte ADTS header.
            const KXMP4Reader& r = reader.r;
            // The 8 is a four-byte start code each for SPS and PPS; H.265 adds a third for the
            // VPS. With an SPS of 25 bytes and a PPS of 6, an H.264 key sample grows by 8 + 25 + 6
            // = 39.
            const int32_t sets =
                8 + r.spsLength + r.ppsLength + (m.videoCodec == 101 ? 4 + r.vpsLength : 0);
            ASSERT_EQ(video.size(), packets[0].size()) << what;
            for (size_t i = 0; i < video.size(); ++i) {
                const bool key = packets[0][i].key;
                // Other samples keep their size, because a four-byte start code takes the place of
                // a four-byte NAL length.
                EXPECT_EQ(static_cast<int32_t>(video[i].bytes.size()),
                          packets[0][i].size + (key ? sets : 0))
                    << what << " " << i;
            }
            ASSERT_EQ(audio.size(), packets[1].size()) << what;
            for (size_t i = 0; i < audio.size(); ++i) {
                EXPECT_EQ(static_cast<int32_t>(audio[i].bytes.size()), packets[1][i].size + 7)
                    << what;
                // The ADTS syncword is twelve one bits, so the first byte of each frame is 0xFF.
                EXPECT_EQ(audio[i].bytes[0], 0xFF);
            }
        }

        // The header-only probe through the file API.
        KXWFile f{};
        ASSERT_EQ(KXWFileOpen(path.c_str(), "r", KXW_FILE_KIND_STREAM, &f), 0);
        KXMP4Reader r;
        KXMP4ReaderInit(&r);
        KXMP4ReaderSetFile(&f, &r);
        ASSERT_EQ(KXMP4ReaderReadHeader(&r), 0) << m.name;
        const testenv::ProcessResult format = testenv::runProcess(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
        // The reader gives whole seconds, so ffprobe's fractional duration is rounded to the
        // nearest: 2.02 becomes 2.
        EXPECT_EQ(KXMP4ReaderLengthSeconds(&r), std::llround(std::atof(format.out.c_str())))
            << m.name;
        // The reader was given the open file, so it is released before the file is closed.
        KXMP4ReaderFree(&r);
        KXWFileClose(&f);
    }
}

// One combination for the writer. The codec codes go to the writer, and the two names are what
// ffprobe must call the result; videoName is null without video and is not read then.
struct WriteCase {
    const char* name;
    int32_t videoCodec;  // -1 none
    int32_t audioCodec;
    const char* videoName;
    const char* audioName;
};

// Files our writer makes from ffmpeg's streams open in ffprobe and ffmpeg without an error, with
// our codecs, picture size, packet counts and durations.
TEST(KxMp4Peer, WrittenFilesOpenInFfmpeg) {
    const std::string dir = testenv::makeTempDir("mp4wpeer");
    // No B-frames in either video stream: decode order equals display order, so the loop below can
    // derive one time per picture from its index.
    const std::string h264 = esfix::ffmpegMake(
        dir, "v.264",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-pix_fmt", "yuv420p",
         "-c:v", "libx264", "-bf", "0", "-g", "25", "-f", "h264"});
    const std::string h265 = esfix::ffmpegMake(
        dir, "v.265",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-pix_fmt", "yuv420p",
         "-c:v", "libx265", "-x265-params", "bframes=0:keyint=25:log-level=error", "-f", "hevc"});
    const std::string aac =
        esfix::ffmpegMake(dir, "a.aac",
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2",
                           "-c:a", "aac", "-ac", "2", "-f", "adts"});
    const std::string alaw =
        esfix::ffmpegMake(dir, "a.alaw",
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "2",
                           "-c:a", "pcm_alaw", "-ac", "1", "-f", "alaw"});
    ASSERT_FALSE(h264.empty() || h265.empty() || aac.empty() || alaw.empty());
    Bytes config;
    const std::vector<esfix::AccessUnit> avc = esfix::accessUnits(h264, false, &config);
    const std::vector<esfix::AccessUnit> hevc = esfix::accessUnits(h265, true, &config);
    const std::vector<Bytes> adts = esfix::adtsFrames(aac);
    std::vector<Bytes> g711;
    // A-law has one byte per sample, so 160 bytes at 8000 Hz are 20 ms, and two seconds give 100
    // frames. A shorter rest at the end is left out.
    for (size_t at = 0; at + 160 <= alaw.size(); at += 160) {
        g711.emplace_back(alaw.begin() + static_cast<long>(at),
                          alaw.begin() + static_cast<long>(at + 160));
    }
    // Two seconds at 25 pictures a second; any other count means the stream was not split into
    // whole pictures.
    ASSERT_EQ(avc.size(), 50u);
    ASSERT_EQ(hevc.size(), 50u);

    const WriteCase cases[] = {
        {"h264_aac", 100, 200, "h264", "aac"},
        {"h265_aac", 101, 200, "hevc", "aac"},
        {"h264_alaw", 100, 210, "h264", "pcm_alaw"},
        {"aac_only", -1, 200, nullptr, "aac"},
    };
    for (const WriteCase& c : cases) {
        // The first argument follows the tracks present: 0 with both, 2 with audio alone, and 1 in
        // the B-frame test below, which has video alone.
        mp4fix::WriterRig rig(c.videoCodec >= 0 ? 0 : 2, c.videoCodec, c.audioCodec, 1000, c.name);
        rig.start();
        const std::vector<esfix::AccessUnit>& units = c.videoCodec == 101 ? hevc : avc;
        const std::vector<Bytes>& sound = c.audioCodec == 200 ? adts : g711;
        // An AAC frame is 1024 samples: 1024 / 48000 s is 1920 ticks. An A-law frame of 20 ms is
        // 1800.
        const int64_t audioTicks = c.audioCodec == 200 ? 1920 : 1800;  // 90 kHz per frame
        size_t a = 0;
        const size_t videoCount = c.videoCodec >= 0 ? units.size() : 0;
        // Interleaves the tracks by time: before picture v goes all audio due by v * 3600 ticks.
        // For v = 1 that is the AAC frame at 1920, while the one at 3840 waits for v = 2. The loop
        // makes one pass more than there are pictures, with no time limit, to push the remaining
        // sound; for a file with audio alone it is the only pass.
        for (size_t v = 0; v <= videoCount; ++v) {
            const int64_t until = v < videoCount ? static_cast<int64_t>(v) * 3600 : INT64_MAX;
            while (a < sound.size() && static_cast<int64_t>(a) * audioTicks <= until) {
                rig.pushAudio(sound[a], static_cast<int64_t>(a) * audioTicks);
                ++a;
                // The last pass may push many frames in a row, so the writer is run in between to
                // keep the audio queue from growing without bound.
                if (MBUFFERCount(&rig.audio) > 100) {
                    rig.run(false);
                }
            }
            if (v < videoCount) {
                rig.pushVideo(units[v].bytes, static_cast<int64_t>(v) * 3600,
                              units[v].key ? mp4fix::kKey : 0);
            }
            rig.run(false);
        }
        // The closing run comes after the last push and before finish; the counts below require
        // that no queued frame is left out.
        rig.run(true);
        rig.finish();
        // The writer's counters have fixed places, video 0 and audio 1, even when a track is
        // absent. ffprobe numbers only the streams that exist, hence audioIndex below.
        const int32_t videoSamples = rig.w.sampleCount[0];
        const int32_t audioSamples = rig.w.sampleCount[1];
        EXPECT_EQ(videoSamples, static_cast<int32_t>(videoCount)) << c.name;
        EXPECT_EQ(audioSamples, static_cast<int32_t>(sound.size())) << c.name;

        std::string errors;
        std::map<int, StreamInfo> streams = probeStreams(rig.path, &errors);
        EXPECT_EQ(errors, "") << c.name;
        // Copying to the null muxer reads every packet without decoding it, so complaints about
        // the index or the times reach stderr.
        const testenv::ProcessResult copy = testenv::runProcess(
            {"ffmpeg", "-v", "error", "-i", rig.path, "-c", "copy", "-f", "null", "-"});
        EXPECT_EQ(copy.exitCode, 0) << c.name;
        EXPECT_EQ(copy.err, "") << c.name;
        const int audioIndex = c.videoCodec >= 0 ? 1 : 0;
        ASSERT_EQ(streams.size(), c.videoCodec >= 0 ? 2u : 1u) << c.name;
        if (c.videoCodec >= 0) {
            EXPECT_EQ(streams[0].codec, c.videoName) << c.name;
            EXPECT_EQ(streams[0].width, 320) << c.name;
            EXPECT_EQ(streams[0].height, 240) << c.name;
            EXPECT_EQ(streams[0].packets, videoSamples) << c.name;
            // A picture lasts 1/25 s, so 50 of them make 2.0 s; the tolerance is one picture, and
            // one frame for the audio below.
            EXPECT_NEAR(streams[0].duration, videoSamples * 0.04, 0.04) << c.name;
        }
        EXPECT_EQ(streams[audioIndex].codec, c.audioName) << c.name;
        EXPECT_EQ(streams[audioIndex].packets, audioSamples) << c.name;
        const double frame = audioTicks / 90000.0;
        EXPECT_NEAR(streams[audioIndex].duration, audioSamples * frame, frame) << c.name;

        // Our reader reads back what the writer wrote.
        mp4fix::ReaderRig reader(mp4fix::readBytes(rig.path), 1 << 20);
        std::vector<Frame> frames;
        EXPECT_EQ(reader.readAll(&frames), KX_MP4R_END) << c.name;
        EXPECT_EQ(mp4fix::media(frames, true).size(), static_cast<size_t>(videoSamples)) << c.name;
        EXPECT_EQ(mp4fix::media(frames, false).size(), static_cast<size_t>(audioSamples)) << c.name;
    }
}

// The sample deltas of the first `stts` box of a file (one video track here).
std::vector<uint32_t> sttsDeltas(const Bytes& file) {
    // Offsets count from the four letters of the box type: version and flags at 4, the entry count
    // at 8, then pairs of count and delta from 12 on. Without such a box the list stays empty,
    // which the caller's size check reports.
    std::vector<uint32_t> deltas;
    const std::string text(file.begin(), file.end());
    const size_t at = text.find("stts");
    if (at == std::string::npos || at + 12 > file.size()) {
        return deltas;
    }
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int.
    auto be32 = [&](size_t i) {
        return (uint32_t{file[i]} << 24) | (uint32_t{file[i + 1]} << 16) |
               (uint32_t{file[i + 2]} << 8) | file[i + 3];
    };
    const uint32_t entries = be32(at + 8);
    // Entry e ends at offset 20 + 8 * e, so an entry that is cut off by the end of the file is not
    // read.
    for (uint32_t e = 0; e < entries && at + 20 + 8 * e <= file.size(); ++e) {
        const uint32_t count = be32(at + 12 + 8 * e);
        const uint32_t delta = be32(at + 16 + 8 * e);
        // Undoes the run-length coding: the entries (48, 3600) and (1, 1800) become 49 deltas, one
        // per sample.
        deltas.insert(deltas.end(), count, delta);
    }
    return deltas;
}

// A recording of an H.264 clip with B-frames (pictures in decode order, each with its
// presentation and decode time): the newest pictures of a group have no later presentation time
// near them, yet every sample gets a positive duration, so the decode times rise; ffmpeg copies
// the file without a complaint and decodes every picture (the edit starts where the first
// picture is shown, so the last ones do not fall past the track's end).
TEST(KxMp4Peer, RecordingWithBFramesHasRisingDecodeTimes) {
    const std::string dir = testenv::makeTempDir("mp4bframes");
    // A fixed pattern of two B-frames between references, 49 pictures: the clip ends with its
    // newest reference picture and then a B-frame shown before it.
    ASSERT_FALSE(
        esfix::ffmpegMake(dir, "clip.ts",
                          {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "49",
                           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "2", "-x264-params",
                           "b-adapt=0", "-g", "25", "-f", "mpegts"})
            .empty());
    // The raw stream has the pictures but no times, the transport stream has both times of each
    // packet. As one is a plain copy of the other, element i of units and of times is the same
    // picture.
    const std::string es =
        esfix::ffmpegMake(dir, "clip.264", {"-i", dir + "/clip.ts", "-c", "copy", "-f", "h264"});
    ASSERT_FALSE(es.empty());
    Bytes config;
    const std::vector<esfix::AccessUnit> units = esfix::accessUnits(es, false, &config);
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=pts,dts", "-of", "csv=p=0", dir + "/clip.ts"});
    std::vector<std::pair<int64_t, int64_t>> times;  // decode order
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = -1;
        long long dts = -1;
        // MPEG-TS times are in 90 kHz ticks, the unit the rig is fed with in the test above, so
        // they are passed on unchanged.
        if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &dts) == 2) {
            times.emplace_back(pts, dts);
        }
    }
    ASSERT_EQ(units.size(), 49u);
    ASSERT_EQ(times.size(), units.size()) << probe.out;
    // Makes sure the clip ends as wanted: counted from 0, picture 48 is decoded before picture 47,
    // so the last time is lower than the one before.
    ASSERT_GT(times[times.size() - 2].first, times.back().first) << probe.out;
    // If both times were equal for every picture, the test would pass without touching reordering
    // at all.
    bool reordered = false;
    for (const auto& [pts, dts] : times) {
        reordered = reordered || pts != dts;
    }
    ASSERT_TRUE(reordered) << "the clip has no B-frames";

    mp4fix::WriterRig rig(1, 100, -1, 1000, "bframes");
    rig.start();
    for (size_t i = 0; i < units.size(); ++i) {
        // The decode time goes in as an extra argument here. Running the writer after each push
        // lets it work picture by picture instead of with the whole clip queued.
        rig.pushVideo(units[i].bytes, times[i].first, units[i].key ? mp4fix::kKey : 0,
                      times[i].second);
        rig.run(false);
    }
    rig.run(true);
    const Bytes file = rig.finish();
    const std::vector<uint32_t> deltas = sttsDeltas(file);
    // One delta per picture is needed before the loop can speak for every sample.
    ASSERT_EQ(deltas.size(), units.size());
    for (size_t i = 0; i < deltas.size(); ++i) {
        EXPECT_GT(deltas[i], 0u) << "sample " << i;
    }
    const testenv::ProcessResult copy = testenv::runProcess(
        {"ffmpeg", "-v", "error", "-i", rig.path, "-c", "copy", "-f", "null", "-"});
    EXPECT_EQ(copy.exitCode, 0);
    EXPECT_EQ(copy.err, "");
    // With -count_frames ffprobe decodes the track, so this counts pictures that come out and not
    // packets stored; a picture cut off by the edit list would be missing from the 49.
    const testenv::ProcessResult count =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", rig.path});
    EXPECT_EQ(count.out, "49\n");
}

}  // namespace
