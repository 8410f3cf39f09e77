#include "player/engine/kxplayerrenderengine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/kx_nal.h"
#include "platform/hwframe.h"
#include "player/render/kxdxvadisplay.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/render_fixtures.h"
#include "tests/support/log_capture.h"

// Program decoding against clips the ffmpeg program makes, checked with ffprobe: decoder choice
// and re-creation from the parameter sets, decoder threads, snapshots and stop pictures.
namespace {

using renderfix::Harness;
using renderfix::putPacket;
using renderfix::ScriptedDecoder;

constexpr int64_t kFrame = 3600;

struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t type;  // 1 parameter set, 0 picture, 2 codec record
    bool key;
    int32_t codec = -1;  // a codec record's new codec
};

// Cuts an Annex B stream into the packets a demultiplexer gives: each parameter set on its own
// (type 1), each picture with the units before it (type 0). `dropType` units are left out.
std::vector<Packet> packetsOf(const std::string& stream, bool h265, int dropType = -1) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    const int32_t size = static_cast<int32_t>(stream.size());
    std::vector<int32_t> offsets(200000), lengths(200000), types(200000);
    int32_t count = 0;
    if (h265) {
        kx_h265_split_nals(data, size, 1, &count, offsets.data(), lengths.data(), types.data(),
                           200000);
    } else {
        kx_h264_split_nals(data, size, 1, &count, offsets.data(), lengths.data(), types.data(),
                           200000);
    }
    std::vector<Packet> packets;
    Packet current{{}, 0, false};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t t = types[i];
        if (t == dropType) {
            continue;
        }
        std::vector<uint8_t> unit = {0, 0, 0, 1};
        unit.insert(unit.end(), data + offsets[i], data + offsets[i] + lengths[i]);
        const bool param = h265 ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
        const bool vcl = h265 ? t < 32 : (t >= 1 && t <= 5);
        if (param) {
            packets.push_back(Packet{unit, 1, false});
            continue;
        }
        current.bytes.insert(current.bytes.end(), unit.begin(), unit.end());
        if (vcl) {
            current.key = h265 ? (t >= 16 && t <= 21) : t == 5;
            packets.push_back(current);
            current = Packet{{}, 0, false};
        }
    }
    return packets;
}

// JPEG frames of an MJPEG stream, cut at their start-of-image markers.
std::vector<Packet> jpegPacketsOf(const std::string& stream) {
    std::vector<Packet> packets;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        if (static_cast<uint8_t>(stream[i]) == 0xFF &&
            static_cast<uint8_t>(stream[i + 1]) == 0xD8) {
            if (start != std::string::npos) {
                packets.push_back(Packet{{stream.begin() + start, stream.begin() + i}, 0, true});
            }
            start = i;
        }
    }
    if (start != std::string::npos) {
        packets.push_back(Packet{{stream.begin() + start, stream.end()}, 0, true});
    }
    return packets;
}

std::string makeH264(const std::string& dir, const std::string& name, const std::string& size,
                     int frames, int gop = 10, int bframes = 0) {
    return esfix::ffmpegMake(
        dir, name,
        {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-frames:v",
         std::to_string(frames), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
         std::to_string(bframes), "-g", std::to_string(gop), "-pix_fmt", "yuv420p", "-f", "h264"});
}

// H.265 with B-frames.
std::string makeH265(const std::string& dir, const std::string& name, const std::string& size,
                     int frames) {
    return esfix::ffmpegMake(
        dir, name,
        {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-frames:v",
         std::to_string(frames), "-c:v", "libx265", "-x265-params",
         "keyint=10:bframes=2:log-level=error", "-pix_fmt", "yuv420p", "-f", "hevc"});
}

std::string probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = testenv::runProcess(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string probeSize(const std::string& path) {
    return probe(
        {"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", path});
}

// Feeds the packets to program 1 and steps; the test is the pictures' consumer. Returns the
// pictures taken, in order, as (width, height, pts).
struct Picture {
    int32_t width;
    int32_t height;
    int64_t pts;
};

class Feeder {
public:
    explicit Feeder(Harness& h) : h_(h) {}
    // Writes what fits, steps once, takes decoded pictures; `onStep` sees the program each pass.
    template <typename OnStep>
    void run(const std::vector<Packet>& packets, OnStep onStep, bool finish = true) {
        size_t next = 0;
        int64_t pts = 0;
        for (int guard = 0; guard < 20000; ++guard) {
            while (next < packets.size() && MBUFFERCount(&h_.videoPackets) < 4) {
                const Packet& p = packets[next++];
                std::vector<int> bits;
                if (p.codec >= 0) {
                    putPacket(&h_.videoPackets, -1, p.type, {24}, p.codec, p.bytes);
                } else {
                    putPacket(&h_.videoPackets, p.type == 0 ? pts : -1, p.type,
                              p.key ? std::initializer_list<int>{28} : std::initializer_list<int>{},
                              0, p.bytes);
                }
                if (p.type == 0) {
                    pts += kFrame;
                }
            }
            if (next == packets.size() && !closed_ && finish) {
                putPacket(&h_.videoPackets, -1, 2);  // lets the last picture go
                closed_ = true;
            }
            h_.step();
            take();
            onStep(h_.program());
            KXPlayerProgram* p = h_.program();
            if (closed_ && MBUFFERCount(&h_.videoPackets) <= 1) {
                if (p->videoDecoder == nullptr) {
                    return;
                }
                p->SendEndOfStream();
                if (p->videoDecoder->DrainState() == KX_DECODER_DRAIN_DONE) {
                    take();
                    return;
                }
            }
            if (!finish && next == packets.size() && MBUFFERCount(&h_.videoPackets) <= 1) {
                return;
            }
        }
        ADD_FAILURE() << "feeding did not finish";
    }
    void take() {
        KXPlayerFrameSlot* slot;
        while ((slot = h_.videoFrames.Front()) != nullptr) {
            pictures.push_back(Picture{slot->width, slot->height, slot->pts});
            h_.videoFrames.PopFront();
        }
    }
    std::vector<Picture> pictures;

private:
    Harness& h_;
    bool closed_ = false;
};

// Feeds the packets to program 1 of a harness just made and started; the video decoders the
// program used, each once, in order.
std::vector<const KXPlayerDecoder*> feedFresh(Harness& h, Feeder& feeder,
                                              const std::vector<Packet>& packets) {
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    std::vector<const KXPlayerDecoder*> decoders;
    feeder.run(packets, [&](KXPlayerProgram* p) {
        if (p->videoDecoder != nullptr &&
            (decoders.empty() || decoders.back() != p->videoDecoder)) {
            decoders.push_back(p->videoDecoder);
        }
    });
    return decoders;
}

class RenderPeerTest : public testing::Test {
protected:
    void SetUp() override { dir_ = testenv::makeTempDir("render"); }
    std::string dir_;
};

// H.264 with SPS and PPS makes one decoder, and every picture ffprobe counts comes out once, in
// pts order, at the clip's size.
TEST_F(RenderPeerTest, H264DecodesEveryPicture) {
    const std::string clip = makeH264(dir_, "clip.h264", "320x240", 40);
    ASSERT_FALSE(clip.empty());
    const int expected =
        std::stoi(probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", dir_ + "/clip.h264"}));
    Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    const KXPlayerDecoder* first = nullptr;
    bool sameDecoder = true;
    Feeder feeder(h);
    feeder.run(packetsOf(clip, false), [&](KXPlayerProgram* p) {
        if (p->videoDecoder != nullptr) {
            if (first == nullptr)
                first = p->videoDecoder;
            sameDecoder = sameDecoder && p->videoDecoder == first;
        }
    });
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(sameDecoder) << "repeated identical SPS keep the decoder";
    ASSERT_EQ(static_cast<int>(feeder.pictures.size()), expected);
    for (size_t i = 0; i < feeder.pictures.size(); ++i) {
        EXPECT_EQ(feeder.pictures[i].pts, static_cast<int64_t>(i) * kFrame);
        EXPECT_EQ(feeder.pictures[i].width, 320);
        EXPECT_EQ(feeder.pictures[i].height, 240);
    }
}

// H.265 whose VPS never arrives gets no decoder; its packets are popped all the same.
TEST_F(RenderPeerTest, H265WithoutVpsGetsNoDecoder) {
    const std::string clip = esfix::ffmpegMake(
        dir_, "clip.h265",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "10", "-c:v", "libx265",
         "-preset", "ultrafast", "-x265-params", "log-level=error", "-f", "hevc"});
    ASSERT_FALSE(clip.empty());
    Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.post(14, 0x2, 1, Harness::be32({-1, 101}));
    h.play();
    h.step(2);
    const std::vector<Packet> packets = packetsOf(clip, true, 32);
    ASSERT_GT(packets.size(), 10u);
    bool everDecoder = false;
    Feeder feeder(h);
    feeder.run(
        packets, [&](KXPlayerProgram* p) { everDecoder = everDecoder || p->videoDecoder; }, false);
    EXPECT_FALSE(everDecoder);
    EXPECT_LE(MBUFFERCount(&h.videoPackets), 1);
    EXPECT_TRUE(feeder.pictures.empty());
}

// A clip that changes resolution re-creates the decoder at the new SPS, and the pictures take
// the new size.
TEST_F(RenderPeerTest, ResolutionChangeRecreatesDecoder) {
    const std::string a = makeH264(dir_, "a.h264", "320x240", 12);
    const std::string b = makeH264(dir_, "b.h264", "176x144", 12);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    Harness h(false);
    Feeder feeder(h);
    EXPECT_EQ(feedFresh(h, feeder, packetsOf(a + b, false)).size(), 2u);
    ASSERT_EQ(feeder.pictures.size(), 24u);
    EXPECT_EQ(feeder.pictures.front().width, 320);
    EXPECT_EQ(feeder.pictures.back().width, 176);
    EXPECT_EQ(feeder.pictures.back().height, 144);
    EXPECT_EQ(h.program()->paramSets.width, 176);
}

// A decoder that is replaced, at a codec record or at a new SPS, first hands out the pictures it
// holds back for reordering: every picture of both B-frame clips comes out once, the old clip's
// before the new one's, each at its clip's size.
TEST_F(RenderPeerTest, ReplacedDecoderHandsOutItsHeldPictures) {
    constexpr int kFrames = 12;
    const std::string before = makeH264(dir_, "a.h264", "320x240", kFrames, 10, 2);
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* name;
        bool hevcAfter;  // a codec record to H.265, else H.264 at a new size
    };
    for (const Case& c : {Case{"codec record", true}, Case{"new SPS", false}}) {
        SCOPED_TRACE(c.name);
        const std::string after = c.hevcAfter ? makeH265(dir_, "b.h265", "176x144", kFrames)
                                              : makeH264(dir_, "b.h264", "176x144", kFrames, 10, 2);
        ASSERT_FALSE(after.empty());
        std::vector<Packet> packets = packetsOf(before, false);
        if (c.hevcAfter) {
            packets.push_back(Packet{{}, 2, false, KX_PLAYER_CODEC_H265});
        }
        const std::vector<Packet> second = packetsOf(after, c.hevcAfter);
        packets.insert(packets.end(), second.begin(), second.end());
        Harness h(false);
        Feeder feeder(h);
        EXPECT_EQ(feedFresh(h, feeder, packets).size(), 2u);
        // The pts follow the packets' decoding order; the pictures come in presentation order.
        std::vector<int64_t> pts;
        for (const Picture& picture : feeder.pictures) {
            pts.push_back(picture.pts);
        }
        std::sort(pts.begin(), pts.end());
        std::vector<int64_t> sent;
        for (int i = 0; i < 2 * kFrames; ++i) {
            sent.push_back(i * kFrame);
        }
        EXPECT_EQ(pts, sent) << "every picture sent comes out once";
        // The old clip's pictures first, then the new one's: counted from each end, so that a
        // lost picture fails above without hiding the order of the rest.
        for (size_t i = 0; i < feeder.pictures.size(); ++i) {
            const bool old = i < feeder.pictures.size() - static_cast<size_t>(kFrames);
            EXPECT_EQ(feeder.pictures[i].width, old ? 320 : 176) << i;
            EXPECT_LT(feeder.pictures[i].pts, old ? kFrames * kFrame : 2 * kFrames * kFrame) << i;
            EXPECT_GE(feeder.pictures[i].pts, old ? 0 : kFrames * kFrame) << i;
        }
    }
}

// MJPEG keeps one decoder for the whole stream.
TEST_F(RenderPeerTest, MjpegKeepsOneDecoder) {
    const std::string clip =
        esfix::ffmpegMake(dir_, "clip.mjpeg",
                          {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", "8",
                           "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mjpeg"});
    ASSERT_FALSE(clip.empty());
    Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.post(14, 0x2, 1, Harness::be32({-1, 102}));
    h.play();
    h.step(2);
    std::vector<const KXPlayerDecoder*> decoders;
    Feeder feeder(h);
    feeder.run(jpegPacketsOf(clip), [&](KXPlayerProgram* p) {
        if (p->videoDecoder != nullptr &&
            (decoders.empty() || decoders.back() != p->videoDecoder)) {
            decoders.push_back(p->videoDecoder);
        }
    });
    EXPECT_EQ(decoders.size(), 1u);
    EXPECT_EQ(feeder.pictures.size(), 8u);
}

int threadCountOf(KXPlayerProgram* p) {
    auto* decoder = dynamic_cast<KXPlayerDecoderFFMpeg*>(p->videoDecoder);
    return decoder != nullptr && decoder->Context() != nullptr ? decoder->Context()->thread_count
                                                               : -1;
}

// Decoder threads: pictures up to 1280 x 720 decode on one thread; larger ones share the cores
// among the video decoders open in the process, the new one included, at least one each.
TEST_F(RenderPeerTest, DecoderThreadRule) {
    const std::string small = makeH264(dir_, "small.h264", "640x360", 2);
    const std::string large = makeH264(dir_, "large.h264", "1920x1080", 2);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(large.empty());
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto open = [](Harness& h, const std::string& clip) {
        h.addProgram(true, false, nullptr, nullptr);
        h.play();
        h.step();
        Feeder feeder(h);
        feeder.run(
            packetsOf(clip, false), [](KXPlayerProgram*) {}, false);
        return threadCountOf(h.program());
    };
    ASSERT_EQ(KXPlayerProgram::OpenVideoDecoders(), 0);
    {
        Harness h(false);
        EXPECT_EQ(open(h, small), 1);
    }
    Harness first(false);
    EXPECT_EQ(open(first, large), cores);
    Harness second(false);
    EXPECT_EQ(open(second, large), std::max(1, cores / 2));
    EXPECT_EQ(threadCountOf(first.program()), cores) << "kept until re-created";
    EXPECT_EQ(KXPlayerProgram::OpenVideoDecoders(), 2);
}

// A decoder answering -81 is reported once as 0x40000047/2 {"h264", larger, smaller, -3} and
// replaced at once by a software decoder.
TEST_F(RenderPeerTest, UnsupportedStreamFallsBackToSoftware) {
    const std::string clip = makeH264(dir_, "clip.h264", "640x360", 4);
    ASSERT_FALSE(clip.empty());
    Harness h(false);
    int destroyed = 0;
    auto* refusing = new ScriptedDecoder(false, &destroyed);
    refusing->sendResult = KX_DECODER_UNSUPPORTED;
    h.addProgram(true, false, refusing, nullptr);
    h.play();
    h.step();
    Feeder feeder(h);
    feeder.run(packetsOf(clip, false), [](KXPlayerProgram*) {});
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(dynamic_cast<KXPlayerDecoderFFMpeg*>(h.program()->videoDecoder), nullptr);
    ASSERT_EQ(h.count(h.fromEngine, 0x40000047, 2), 1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 0x40000047 && m.param == 2) {
            EXPECT_STREQ(reinterpret_cast<const char*>(m.payload), "h264");
            EXPECT_EQ(m.length, 5 + 12);
            KXPlayerMsg shifted = m;
            std::memmove(shifted.payload, m.payload + 5, 12);
            EXPECT_EQ(renderfix::payloadI32(shifted, 0), 640);
            EXPECT_EQ(renderfix::payloadI32(shifted, 1), 360);
            EXPECT_EQ(renderfix::payloadI32(shifted, 2), -3);
        }
    }
    EXPECT_GE(feeder.pictures.size(), 3u) << "the software decoder takes the stream over";
}

// H.264 at 1920 x 1088 without a hardware display decodes in software, made at the parameter
// sets, before the first picture packet.
TEST_F(RenderPeerTest, LargeH264WithoutHardwareTakesSoftwareAtOnce) {
    const std::string clip = makeH264(dir_, "clip.h264", "1920x1088", 1);
    ASSERT_FALSE(clip.empty());
    const std::vector<Packet> packets = packetsOf(clip, false);
    ASSERT_GE(packets.size(), 3u);
    Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    putPacket(&h.videoPackets, -1, 1, {}, 0, packets[0].bytes);
    putPacket(&h.videoPackets, -1, 1, {}, 0, packets[1].bytes);
    putPacket(&h.videoPackets, 0, 0, {28}, 0, packets[2].bytes);
    h.step();
    KXPlayerProgram* p = h.program();
    EXPECT_EQ(p->paramSets.width, 1920);
    EXPECT_EQ(p->paramSets.height, 1088);
    ASSERT_NE(dynamic_cast<KXPlayerDecoderFFMpeg*>(p->videoDecoder), nullptr);
    EXPECT_EQ(p->hardwareInUse, 0);
    EXPECT_EQ(p->packetsWithoutOutput, 0) << "no picture packet sent yet";
    EXPECT_EQ(MBUFFERCount(&h.videoPackets), 1);
}

// H.264 at 1920 x 1088 on a video-processor display, where no decoding device opens, falls back
// to software before the first picture packet: one log line for the stream, the statistics say
// software and why, and every picture ffprobe counts comes out.
TEST_F(RenderPeerTest, HardwareFallbackWithoutADeviceIsReportedOnce) {
    if (platform::hwDecodeAvailable(AV_CODEC_ID_H264)) {
        GTEST_SKIP() << "this machine has a decoding device";
    }
    const std::string clip = makeH264(dir_, "large.h264", "1920x1088", 12, 5);
    ASSERT_FALSE(clip.empty());
    const int expected =
        std::stoi(probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", dir_ + "/large.h264"}));
    testenv::LogCapture log;
    KXDXVA2Display display;  // not attached: only its kind matters before a device opens
    Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    h.program()->displayHandle = static_cast<KXDisplay*>(&display);
    const KXPlayerDecoder* first = nullptr;
    bool firstIsSoftware = false;
    int32_t packetsBeforeIt = -1;
    Feeder feeder(h);
    feeder.run(packetsOf(clip, false), [&](KXPlayerProgram* p) {
        if (first == nullptr && p->videoDecoder != nullptr) {
            first = p->videoDecoder;
            firstIsSoftware = dynamic_cast<KXPlayerDecoderFFMpeg*>(p->videoDecoder) != nullptr;
            packetsBeforeIt = p->packetsWithoutOutput;
        }
    });
    EXPECT_TRUE(firstIsSoftware) << "the first decoder is the software one";
    EXPECT_LE(packetsBeforeIt, 1) << "made at the parameter sets, in the step they arrived";
    KXPlayerProgram* p = h.program();
    EXPECT_EQ(p->videoDecoder, first) << "kept for the whole stream";
    EXPECT_EQ(p->videoDecoderKind, 1);
    EXPECT_EQ(p->hardwareInUse, 0);
    EXPECT_NE(std::string(p->videoFallbackReason).find("device open failed"), std::string::npos)
        << p->videoFallbackReason;
    EXPECT_EQ(static_cast<int>(feeder.pictures.size()), expected);
    const std::string text = log.text();
    size_t lines = 0;
    for (size_t at = text.find("video decoding in software"); at != std::string::npos;
         at = text.find("video decoding in software", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("KXPlayerDecoderMFT::Init MFTEnum hr:0, MumMFTs:0 \n"), std::string::npos);
}

// A snapshot posts 16/5 {program, 0, path} with the user value, and a completed stop writes the
// stop picture and posts 0x40060059 {path}; both JPEGs open in ffprobe at the clip's size.
TEST_F(RenderPeerTest, SnapshotAndStopPicture) {
    const std::string clip = makeH264(dir_, "clip.h264", "320x240", 6);
    ASSERT_FALSE(clip.empty());
    Harness h(false);
    h.addProgram(true, false, nullptr, nullptr);
    h.play();
    h.step();
    Feeder feeder(h);
    feeder.run(packetsOf(clip, false), [](KXPlayerProgram*) {});
    ASSERT_FALSE(feeder.pictures.empty());
    const std::string snap = dir_ + "/snap.jpg";
    std::vector<uint8_t> payload(snap.begin(), snap.end());
    payload.push_back(0);
    auto option = Harness::be32({0});
    payload.insert(payload.end(), option.begin(), option.end());
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 1, 5, 0, 1, 0x1234);
    std::memcpy(msg.payload, payload.data(), payload.size());
    msg.length = static_cast<int32_t>(payload.size());
    ASSERT_EQ(h.commands.Put(&msg), 0);
    const std::string stopPath = dir_ + "/stop.jpg";
    std::vector<uint8_t> stopPayload(stopPath.begin(), stopPath.end());
    stopPayload.push_back(0);
    h.post(0x040E0058, 0, 1, stopPayload);
    h.step(2);
    ASSERT_EQ(h.count(h.fromEngine, 16, 5), 1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 16 && m.param == 5) {
            EXPECT_EQ(renderfix::payloadI32(m, 0), 1);
            EXPECT_EQ(renderfix::payloadI32(m, 1), 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.payload + 8)), snap);
            EXPECT_EQ(m.value, 0x1234);
        }
    }
    EXPECT_EQ(probeSize(snap), "320,240");
    h.post(4, 0, 0, {}, 8);
    h.step(2);
    ASSERT_EQ(h.count(h.fromEngine, 4, 0), 1);
    ASSERT_EQ(h.count(h.fromEngine, 0x40060059, 0), 1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 0x40060059) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.payload)), stopPath);
        }
    }
    EXPECT_EQ(probeSize(stopPath), "320,240");
}

}  // namespace
