#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "player/codec/kxplayermuxmp4.h"
#include "player/codec/kxplayermuxmpegts.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerptsdelegate.h"
#include "player/engine/kxplayerstreamcache.h"
#include "player/io/kxplayerdataoutfile.h"
#include "player/io/kxplayerdatasourcefile.h"
#include "tests/player/es_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// The TS and MP4 muxers behind the file output, fed with ffmpeg's H.264 and AAC, and the files
// they write read back by ffprobe.
namespace {

using esfix::Bytes;

constexpr uint32_t kKey = 1u << 28;

struct Media {
    std::vector<esfix::AccessUnit> video;  // 25 fps
    std::vector<Bytes> audio;              // AAC, 48 kHz: 1920 ticks of 90 kHz a frame
};

// H.264 (or H.265) at 25 fps and AAC, 2 s each.
Media makeMedia(const std::string& dir, const std::string& size, const char* stem,
                bool h265 = false) {
    Media m;
    const std::vector<std::string> encoder =
        h265 ? std::vector<std::string>{"-c:v",         "libx265",
                                        "-x265-params", "bframes=0:keyint=25:log-level=error",
                                        "-f",           "hevc"}
             : std::vector<std::string>{"-c:v", "libx264", "-bf", "0", "-g", "25", "-f", "h264"};
    std::vector<std::string> args = {"-f", "lavfi", "-i",       "testsrc=size=" + size + ":rate=25",
                                     "-t", "2",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), encoder.begin(), encoder.end());
    const std::string h264 = esfix::ffmpegMake(dir, std::string(stem) + ".es", args);
    const std::string aac =
        esfix::ffmpegMake(dir, std::string(stem) + ".aac",
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2",
                           "-c:a", "aac", "-ac", "2", "-f", "adts"});
    Bytes config;
    m.video = esfix::accessUnits(h264, h265, &config);
    m.audio = esfix::adtsFrames(aac);
    return m;
}

struct StreamInfo {
    std::string codec;
    int width = 0;
    int packets = 0;
    double duration = 0;
};

std::map<int, StreamInfo> probe(const std::string& path, std::string* errors) {
    std::map<int, StreamInfo> out;
    for (auto& f : esfix::ffprobeStreams(
             path, "stream=index,codec_name,width,nb_read_packets,duration", errors)) {
        if (f.count("index") == 0) {
            continue;
        }
        auto number = [&](const char* key) {
            return f.count(key) != 0 && !f[key].empty() && f[key] != "N/A" ? std::stod(f[key])
                                                                           : 0.0;
        };
        StreamInfo info;
        info.codec = f["codec_name"];
        info.width = static_cast<int>(number("width"));
        info.duration = number("duration");
        info.packets = static_cast<int>(number("nb_read_packets"));
        out[std::stoi(f["index"])] = info;
    }
    return out;
}

// A file output with a real muxer, driven as the engine drives it.
struct Recorder {
    // With queues of the caller's (a program's source queues), the recorder reads those.
    Recorder(const std::string& url, KXPlayerMux* muxer, MBUFFER* liveVideo = nullptr,
             MBUFFER* liveAudio = nullptr)
        : out(url.c_str()), mux(muxer) {
        commands.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFERInit(nullptr, 1 << 22, &video);
        MBUFFERInit(nullptr, 1 << 20, &audio);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 22, &ring);
        out.SetQueues(&commands, &replies);
        out.SetInputBuffer(&ring);
        mux->SetReportProgress(1);
        MBUFFER* v = liveVideo != nullptr ? liveVideo : &video;
        MBUFFER* a = liveAudio != nullptr ? liveAudio : &audio;
        // As the engine wires a recording: the muxer gets its ring and live queues first, then
        // the output adopts it (which points it at a stream cache, if any).
        mux->SetOutputBuffer(&ring);
        mux->SetInputQueues(v, a);
        out.SetBuffers(v, a);
        out.SetMux(mux);
    }
    ~Recorder() {
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        MBUFFERSYSBufferReset(1, &ring);
    }
    void open(int32_t audioCodec, int32_t videoCodec) {
        commands.Post(3, 1, 0, 0, 0);
        KXPlayerMsg info;
        KXPlayerMsgInit(&info, 14, 2, 0x02, 0, 0);
        const uint8_t codecs[] = {
            static_cast<uint8_t>(audioCodec >> 24), static_cast<uint8_t>(audioCodec >> 16),
            static_cast<uint8_t>(audioCodec >> 8),  static_cast<uint8_t>(audioCodec),
            static_cast<uint8_t>(videoCodec >> 24), static_cast<uint8_t>(videoCodec >> 16),
            static_cast<uint8_t>(videoCodec >> 8),  static_cast<uint8_t>(videoCodec)};
        std::memcpy(info.payload, codecs, sizeof(codecs));
        info.length = sizeof(codecs);
        commands.Put(&info);
        step(4);
    }
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            int work = 0;
            out.Process(&work);
            KXPlayerMsg msg;
            while (replies.Take(&msg) == 0) {
                events.push_back(msg);
            }
        }
    }
    // Video and audio interleaved by time, `from` ticks on; the muxer runs as the queues fill.
    void push(const Media& m, int64_t from, bool withAudio = true, bool keys = true) {
        size_t a = 0;
        for (size_t v = 0; v <= m.video.size(); ++v) {
            const int64_t until = v < m.video.size() ? static_cast<int64_t>(v) * 3600 : INT64_MAX;
            while (withAudio && a < m.audio.size() && static_cast<int64_t>(a) * 1920 <= until) {
                pushFrame(&audio, m.audio[a], from + static_cast<int64_t>(a) * 1920, kKey);
                ++a;
            }
            if (v < m.video.size()) {
                pushFrame(&video, m.video[v].bytes, from + static_cast<int64_t>(v) * 3600,
                          keys && m.video[v].key ? kKey : 0);
            }
            step(3);
        }
    }
    void pushFrame(MBUFFER* q, const Bytes& b, int64_t ts, uint32_t flags) {
        for (int i = 0; i < 1000 && MBUFFERCount(q) > 100; ++i) {
            step();
        }
        MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, ts, -1, 0};
        MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, q);
    }
    // A graceful close (type kKXMuxInputsEnded: nothing fills the queues any more); true once
    // its reply came.
    bool close(int32_t type = 0) {
        commands.Post(4, 99, 1, type, 0);
        for (int i = 0; i < 20000; ++i) {
            step();
            for (const KXPlayerMsg& m : events) {
                if (m.id == 4 && m.arg == 99) {
                    return true;
                }
            }
        }
        return false;
    }
    int countEvents(uint32_t id, int32_t param) const {
        int n = 0;
        for (const KXPlayerMsg& m : events) {
            n += m.id == id && m.param == param ? 1 : 0;
        }
        return n;
    }
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERSYS ring{};
    KXPlayerDataOutFile out;
    KXPlayerMux* mux;
    std::vector<KXPlayerMsg> events;
};

}  // namespace

// A TS recording: a graceful stop writes every frame but each queue's newest, which its producer
// may still be assembling; once the producers have stopped it writes every frame. ffprobe reads
// H.264 and AAC, and the index packet at the start is read back by the file source's parser.
TEST(MuxPeer, TransportStreamRecording) {
    const std::string dir = testenv::makeTempDir("muxts");
    const Media m = makeMedia(dir, "320x240", "a");
    ASSERT_EQ(m.video.size(), 50u);
    ASSERT_GT(m.audio.size(), 80u);
    struct Case {
        const char* name;
        int32_t stopType;
        int kept;  // frames of each queue left unwritten
    };
    for (const Case& c : {Case{"cam.ts", 0, 1}, Case{"ended.ts", kKXMuxInputsEnded, 0}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        Recorder rec("file://" + path, new KXPlayerMuxMPEGTS());
        rec.open(200, 100);
        rec.push(m, 900000);
        ASSERT_TRUE(rec.close(c.stopType));
        EXPECT_EQ(rec.countEvents(13, 2), 0);

        std::string errors;
        std::map<int, StreamInfo> streams = probe(path, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.size(), 2u);
        // Audio comes first in the PMT.
        EXPECT_EQ(streams[0].codec, "aac");
        EXPECT_EQ(streams[1].codec, "h264");
        EXPECT_EQ(streams[1].width, 320);
        EXPECT_EQ(streams[1].packets, 50 - c.kept);
        EXPECT_EQ(streams[0].packets, static_cast<int>(m.audio.size()) - c.kept);
        EXPECT_NEAR(streams[1].duration, (50 - c.kept) * 0.04, 0.1);

        const std::string file = testenv::readFile(path);
        ASSERT_GE(file.size(), 188u);
        const uint8_t head[] = {0x47, 0x1F, 0xFF, 0x10, 0xF1};
        EXPECT_EQ(std::memcmp(file.data(), head, sizeof(head)), 0);
        KXPlayerTsIndex index{};
        ASSERT_EQ(KXPlayerParseTsIndex(reinterpret_cast<const uint8_t*>(file.data()), 188, &index),
                  0);
        EXPECT_EQ(index.duration, 2);
        EXPECT_EQ(index.startStamp, 900000);
    }
}

// Audio 231 sets no stream type from the codecs; the audio format then switches it to WAV mode.
TEST(MuxPeer, WavAudioTypeComesFromTheFormat) {
    KXPlayerMuxMPEGTS mux;
    mux.SetCodecs(231, 100);
    EXPECT_EQ(mux.GetContext().programs[0].streams[0].streamType, 0);
    EXPECT_EQ(mux.GetContext().programs[0].streams[1].streamType, 0x1B);
    const KXPlayerMuxAudioFormat format{16000, 1, 4, 231};
    mux.SetAudioFormat(&format);
    EXPECT_EQ(mux.GetContext().programs[0].streams[0].streamType, 0x92);
}

// An MP4 recording crossing its size limit goes on in cam-1.mp4; each file is whole.
TEST(MuxPeer, Mp4SplitsAtTheSizeLimit) {
    const std::string dir = testenv::makeTempDir("muxmp4");
    const Media m = makeMedia(dir, "320x240", "a");
    auto* mux = new KXPlayerMuxMP4();
    mux->SetSizeLimit(25000);
    Recorder rec("file://" + dir + "/cam.mp4", mux);
    rec.open(200, 100);
    rec.push(m, 0);
    ASSERT_TRUE(rec.close());
    ASSERT_GE(rec.countEvents(16, 14), 1);
    EXPECT_EQ(rec.countEvents(13, 2), 0);
    int videoPackets = 0;
    for (const std::string name : {"/cam.mp4", "/cam-1.mp4"}) {
        std::string errors;
        std::map<int, StreamInfo> streams = probe(dir + name, &errors);
        EXPECT_EQ(errors, "") << name;
        ASSERT_EQ(streams.size(), 2u) << name;
        EXPECT_EQ(streams[0].codec, "h264") << name;
        EXPECT_EQ(streams[1].codec, "aac") << name;
        videoPackets += streams[0].packets;
    }
    EXPECT_GE(videoPackets, 40);
}

// A new SPS mid-recording returns -69: the next file carries the new picture size.
TEST(MuxPeer, Mp4SpsChangeStartsANewFile) {
    const std::string dir = testenv::makeTempDir("muxsps");
    const Media first = makeMedia(dir, "320x240", "a");
    const Media second = makeMedia(dir, "352x288", "b");
    Recorder rec("file://" + dir + "/cam.mp4", new KXPlayerMuxMP4());
    rec.open(-1, 100);
    rec.push(first, 0, false);
    rec.push(second, 50 * 3600, false);
    ASSERT_TRUE(rec.close());
    EXPECT_EQ(rec.countEvents(16, 14), 1);
    std::string errors;
    std::map<int, StreamInfo> a = probe(dir + "/cam.mp4", &errors);
    EXPECT_EQ(errors, "");
    std::map<int, StreamInfo> b = probe(dir + "/cam-1.mp4", &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].width, 320);
    EXPECT_EQ(b[0].width, 352);
}

// A codec-change frame returns -69 as well: the next file takes the announced codec.
TEST(MuxPeer, Mp4CodecChangeStartsANewFile) {
    const std::string dir = testenv::makeTempDir("muxcodec");
    const Media avc = makeMedia(dir, "320x240", "a");
    const Media hevc = makeMedia(dir, "320x240", "b", true);
    ASSERT_EQ(hevc.video.size(), 50u);
    Recorder rec("file://" + dir + "/cam.mp4", new KXPlayerMuxMP4());
    rec.open(-1, 100);
    rec.push(avc, 0, false);
    const Bytes announce = {0};
    MBUFFERFrameInfo info{1, (2u << 29) | (1u << 24), 50 * 3600, -1, 101};
    MBUFFERWriteWithInfo(announce.data(), 1, &info, &rec.video);
    rec.push(hevc, 51 * 3600, false);
    ASSERT_TRUE(rec.close());
    EXPECT_EQ(rec.countEvents(16, 14), 1);
    std::string errors;
    std::map<int, StreamInfo> a = probe(dir + "/cam.mp4", &errors);
    EXPECT_EQ(errors, "");
    std::map<int, StreamInfo> b = probe(dir + "/cam-1.mp4", &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].codec, "h264");
    EXPECT_EQ(b[0].codec, "hevc");
    EXPECT_GE(b[0].packets, 45);
}

// At a speed other than 1 the MP4 has no audio track.
TEST(MuxPeer, Mp4WithoutAudioAtOtherSpeeds) {
    const std::string dir = testenv::makeTempDir("muxspeed");
    const Media m = makeMedia(dir, "320x240", "a");
    auto* mux = new KXPlayerMuxMP4();
    mux->SetSpeed(2, 1);
    Recorder rec("file://" + dir + "/cam.mp4", mux);
    rec.open(200, 100);
    rec.push(m, 0);
    ASSERT_TRUE(rec.close());
    std::string errors;
    std::map<int, StreamInfo> streams = probe(dir + "/cam.mp4", &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, "h264");
}

// A recording that never saw a key frame ends with -64 and leaves no file, for both muxers.
TEST(MuxPeer, NoKeyFrameLeavesNoFile) {
    const std::string dir = testenv::makeTempDir("muxnokey");
    const Media m = makeMedia(dir, "320x240", "a");
    Media pictures;
    for (const esfix::AccessUnit& unit : m.video) {
        if (!unit.key) {
            pictures.video.push_back(unit);
        }
    }
    for (const char* name : {"/cam.ts", "/cam.mp4"}) {
        const std::string path = dir + name;
        KXPlayerMux* mux = std::string(name) == "/cam.ts"
                               ? static_cast<KXPlayerMux*>(new KXPlayerMuxMPEGTS())
                               : static_cast<KXPlayerMux*>(new KXPlayerMuxMP4());
        Recorder rec("file://" + path, mux);
        rec.open(-1, 100);
        rec.push(pictures, 0, false, false);
        EXPECT_EQ(mux->Stop(0), kKXMuxNothingWritten) << name;
        ASSERT_TRUE(rec.close()) << name;
        EXPECT_FALSE(testenv::pathExists(path)) << name;
    }
}

namespace {

class LaggingPts : public KXPlayerCachePTSDelegate {
public:
    int64_t GetRenderPTS(int32_t) override { return pts; }
    int64_t pts = -1;
};

bool pushFrame(MBUFFER* q, const Bytes& b, int64_t ts, uint32_t flags) {
    MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), flags, ts, -1, 0};
    return MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, q) == 0;
}

// One picture as a live source delivers it: a key picture's parameter sets go as frames of their
// own in front of it; SEI and the like travel with the picture after them.
bool pushLivePicture(MBUFFER* q, const esfix::AccessUnit& unit, int64_t ts) {
    if (!unit.key) {
        return pushFrame(q, unit.bytes, ts, 0);
    }
    const Bytes& b = unit.bytes;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
            starts.push_back(i);
        }
    }
    starts.push_back(b.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const Bytes nal(b.begin() + static_cast<long>(starts[k]),
                        b.begin() + static_cast<long>(starts[k + 1]));
        const int type = nal[4] & 0x1F;
        const uint32_t flags = type == 7 || type == 8 ? 1u << 29 : (type == 5 ? kKey : 0);
        if ((type == 7 || type == 8 || type == 5) && !pushFrame(q, nal, ts, flags)) {
            return false;
        }
    }
    return true;
}

// The video packets of a file in decoding order: their times (in the stream's time base) and
// whether each is a key picture.
struct ProbedPacket {
    int64_t pts = 0;
    bool key = false;
};

std::vector<ProbedPacket> probePackets(const std::string& path, std::string* errors) {
    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=pts,flags", "-of", "csv=p=0", path});
    *errors = p.err;
    std::vector<ProbedPacket> out;
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        ProbedPacket packet;
        packet.pts = std::stoll(line.substr(0, line.find(',')));
        packet.key = line.find('K') != std::string::npos;
        out.push_back(packet);
    }
    return out;
}

}  // namespace

// A live program with the cache on, recorded 10 s after its start: the recording's first video
// frame is a key frame within one group of pictures of the start position, and its audio
// starts with it. The player presents 0.2 s behind the source.
TEST(MuxPeer, LiveRecordingStartsWithTheCachedGroup) {
    const std::string dir = testenv::makeTempDir("muxlive");
    Media m;
    {
        std::vector<std::string> args = {
            "-f",   "lavfi",   "-i",       "testsrc=size=320x240:rate=25",
            "-t",   "14",      "-pix_fmt", "yuv420p",
            "-c:v", "libx264", "-bf",      "0",
            "-g",   "25",      "-f",       "h264"};
        const std::string es = esfix::ffmpegMake(dir, "live.es", args);
        Bytes config;
        m.video = esfix::accessUnits(es, false, &config);
        m.audio = esfix::adtsFrames(
            esfix::ffmpegMake(dir, "live.aac",
                              {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                               "14", "-c:a", "aac", "-ac", "2", "-f", "adts"}));
    }
    ASSERT_EQ(m.video.size(), 350u);
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERInit(nullptr, 1 << 22, &video);
    MBUFFERInit(nullptr, 1 << 20, &audio);
    LaggingPts pts;
    KXPlayerStreamCache cache;
    cache.SetProgram(1);
    cache.SetEnabled(1);
    cache.SetFollowRender(1);
    cache.SetPtsDelegate(&pts);
    cache.SetCodecs(100, 200);
    cache.SetSources(&video, &audio);
    cache.StartFeeding();

    const std::string path = dir + "/live.ts";
    std::unique_ptr<Recorder> rec;
    const size_t startFrame = 250;  // 10 s
    size_t a = 0;
    for (size_t v = 0; v < m.video.size(); ++v) {
        const int64_t ts = static_cast<int64_t>(v) * 3600;
        ASSERT_TRUE(pushLivePicture(&video, m.video[v], ts));
        while (a < m.audio.size() && static_cast<int64_t>(a) * 1920 <= ts) {
            ASSERT_TRUE(pushFrame(&audio, m.audio[a], static_cast<int64_t>(a) * 1920, kKey));
            ++a;
        }
        pts.pts = ts - 18000;
        for (int i = 0; i < 8; ++i) {
            cache.Process();
        }
        if (v == startFrame) {
            auto* mux = new KXPlayerMuxMPEGTS();
            mux->SetStreamCache(&cache);
            rec = std::make_unique<Recorder>("file://" + path, mux, &video, &audio);
            rec->open(200, 100);
        }
        if (rec != nullptr) {
            rec->step(4);
        }
    }
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(rec->close());
    rec.reset();
    MBUFFERReset(1, &video);
    MBUFFERReset(1, &audio);

    const testenv::ProcessResult p =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=pts_time,flags", "-of", "csv=p=0", path});
    std::istringstream lines(p.out);
    std::string first;
    std::getline(lines, first);
    ASSERT_FALSE(first.empty()) << p.err;
    const double firstTime = std::stod(first.substr(0, first.find(',')));
    EXPECT_NE(first.find('K'), std::string::npos) << first;
    const double start = startFrame / 25.0;
    EXPECT_LE(firstTime, start);
    EXPECT_GE(firstTime, start - 1.0 - 0.2);
    std::string errors;
    std::map<int, StreamInfo> streams = probe(path, &errors);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "aac");
    EXPECT_EQ(streams[1].codec, "h264");
}

// A live recording whose source is starved: the player presents each picture as soon as it
// arrives, and the recording catches up with the source between two pictures, so the cache the
// recording started from runs dry while the newest picture is still being assembled in the
// source. Every picture from the cached group's key picture on is recorded once, in order: none
// is left behind in the cache when the recording goes over to the live queue. The recording
// starts with the key picture only cached (its parameter sets cached, the picture itself still
// the source's newest), one picture after it, and six pictures after it; both muxers.
TEST(MuxPeer, StarvedLiveRecordingLosesNoCachedPicture) {
    const std::string dir = testenv::makeTempDir("muxstarved");
    Media m;
    {
        const std::string es = esfix::ffmpegMake(
            dir, "live.es",
            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "4", "-pix_fmt", "yuv420p",
             "-c:v", "libx264", "-bf", "0", "-g", "25", "-f", "h264"});
        Bytes config;
        m.video = esfix::accessUnits(es, false, &config);
    }
    ASSERT_EQ(m.video.size(), 100u);
    constexpr size_t kGroupKey = 25;
    ASSERT_TRUE(m.video[kGroupKey].key);
    struct Case {
        const char* container;
        size_t startFrame;
    };
    const Case cases[] = {{"mp4", kGroupKey}, {"mp4", kGroupKey + 1}, {"mp4", kGroupKey + 6},
                          {"ts", kGroupKey},  {"ts", kGroupKey + 1},  {"ts", kGroupKey + 6}};
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.container) + " from picture " + std::to_string(c.startFrame);
        MBUFFER video{};
        MBUFFERInit(nullptr, 1 << 22, &video);
        LaggingPts pts;
        KXPlayerStreamCache cache;
        cache.SetProgram(1);
        cache.SetEnabled(1);
        cache.SetFollowRender(1);
        cache.SetPtsDelegate(&pts);
        cache.SetCodecs(100, -1);
        cache.SetSources(&video, nullptr);
        cache.StartFeeding();

        const std::string path = dir + "/live-" + std::to_string(c.startFrame) + "." + c.container;
        std::unique_ptr<Recorder> rec;
        for (size_t v = 0; v < m.video.size(); ++v) {
            const int64_t ts = static_cast<int64_t>(v) * 3600;
            ASSERT_TRUE(pushLivePicture(&video, m.video[v], ts)) << name;
            pts.pts = ts;
            for (int i = 0; i < 8; ++i) {
                cache.Process();
            }
            if (v == c.startFrame) {
                KXPlayerMux* mux = std::string(c.container) == "mp4"
                                       ? static_cast<KXPlayerMux*>(new KXPlayerMuxMP4())
                                       : static_cast<KXPlayerMux*>(new KXPlayerMuxMPEGTS());
                mux->SetStreamCache(&cache);
                rec = std::make_unique<Recorder>("file://" + path, mux, &video);
                rec->open(-1, 100);
            }
            if (rec != nullptr) {
                // Until the next picture arrives the recording takes all there is.
                rec->step(50);
            }
        }
        ASSERT_NE(rec, nullptr) << name;
        ASSERT_TRUE(rec->close(kKXMuxInputsEnded)) << name;
        rec.reset();
        cache.Destroy();
        MBUFFERReset(1, &video);

        std::string errors;
        const std::vector<ProbedPacket> packets = probePackets(path, &errors);
        EXPECT_EQ(errors, "") << name;
        ASSERT_FALSE(packets.empty()) << name;
        EXPECT_TRUE(packets.front().key) << name;
        std::string times;
        for (const ProbedPacket& packet : packets) {
            times += " " + std::to_string(packet.pts);
        }
        EXPECT_EQ(packets.size(), m.video.size() - kGroupKey) << name << ": times" << times;
        // Both files keep video on a 90 kHz clock: one frame is 3600 ticks.
        constexpr int64_t frame = 3600;
        for (size_t i = 1; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].pts - packets[i - 1].pts, frame)
                << name << ": packet " << i << " of " << packets.size() << ", times" << times;
        }
    }
}
