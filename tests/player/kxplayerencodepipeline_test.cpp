#include "player/codec/kxplayerencodepipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/rtsp/kxsdp.h"
#include "player/audio/kx_vad_detector.h"
#include "player/audio/kxaudioprocesschain.h"
#include "player/codec/kxplayerencoderadaptive.h"
#include "player/codec/kxplayerencoderaudio.h"
#include "player/codec/kxplayerencoderdummy.h"
#include "player/codec/kxplayerencoderffmpeg.h"
#include "player/codec/kxplayerencodervideo.h"
#include "tests/player/encode_fixtures.h"

// The encode pipeline stepped on the test's thread: re-blocking of AAC input, G.711 frames, mute,
// the level meter, configuration frames before key pictures, the graceful stop and the audio
// options, with the real libavcodec encoders or recording ones handed in.
namespace {

using encfix::Harness;
using encfix::Packet;
using encfix::sine;

// What a recording encoder saw; it outlives the encoder, which the pipeline deletes.
struct EncoderLog {
    bool endSent = false;
    bool endReturned = false;
};

// An encoder that records what it is given and answers as the test scripts it.
class RecordingEncoder : public KXPlayerEncoder {
public:
    explicit RecordingEncoder(std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>())
        : log(std::move(log)) {}
    struct Sent {
        int32_t samples;
        int64_t pts;
        int16_t first;
    };
    int SendFrame(KXPlayerFrameSlot* slot) override {
        const int16_t first =
            slot->frame != nullptr ? reinterpret_cast<const int16_t*>(slot->frame->data[0])[0] : 0;
        sent.push_back({slot->samples, slot->pts, first});
        return 0;
    }
    int SendEndOfStream() override {
        log->endSent = true;
        return 0;
    }
    // Before the end nothing; after it `packetsAfterEnd` packets, then the end.
    int ReceivePacket(KXPlayerEncodedPacket* packet) override {
        if (!log->endSent) {
            return -1;
        }
        if (waitsAfterEnd > 0) {
            --waitsAfterEnd;
            return -1;
        }
        if (given < packetsAfterEnd) {
            ++given;
            packet->data = bytes;
            packet->size = sizeof(bytes);
            packet->pts = given;
            packet->key = 1;
            return 0;
        }
        log->endReturned = true;
        return 2;
    }
    int GetParams(KXPlayerEncodeParams* params) override {
        params->sampleRate = 48000;
        params->channels = 1;
        return 0;
    }
    std::shared_ptr<EncoderLog> log;
    std::vector<Sent> sent;
    int packetsAfterEnd = 0;
    int waitsAfterEnd = 0;  // answers of "nothing yet" after the end before the packets
    int given = 0;
    uint8_t bytes[16] = {1, 2, 3};
};

// AAC input of any length reaches the encoder as blocks of 1,024 samples in time order, each
// timed from the samples it starts with.
TEST(EncodePipelineTest, AacInputIsReblockedInto1024SampleFramesInTimeOrder) {
    struct Case {
        const char* name;
        std::vector<int> lengths;
    };
    const Case cases[] = {{"one of 2048", {2048}},
                          {"four of 512", {512, 512, 512, 512}},
                          {"two of 1024", {1024, 1024}},
                          {"700 then 1348", {700, 1348}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto* encoder = new RecordingEncoder();
        h.format(200, -1);
        h.adopt(encoder, nullptr);
        h.command(3, 1);
        int64_t first = 0;
        for (int n : c.lengths) {
            // The clock is 90 kHz, the rate 48 kHz; each sample's value is its index.
            std::vector<int16_t> samples(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                samples[static_cast<size_t>(i)] = static_cast<int16_t>(first + i);
            }
            ASSERT_TRUE(h.pushAudio(samples, 1, 48000, 90000 + first * 90000 / 48000, 90000));
            first += n;
        }
        h.stepUntil([&] { return encoder->sent.size() >= 2; }, 50);
        ASSERT_EQ(encoder->sent.size(), 2u);
        EXPECT_EQ(encoder->sent[0].samples, 1024);
        EXPECT_EQ(encoder->sent[1].samples, 1024);
        EXPECT_EQ(encoder->sent[0].first, 0);
        EXPECT_EQ(encoder->sent[1].first, 1024);
        EXPECT_EQ(encoder->sent[0].pts, 90000);
        EXPECT_EQ(encoder->sent[1].pts, 90000 + 1024 * 90000 / 48000);
    }
}

// The real AAC encoder: every output frame is one ADTS frame (7-byte header, length field equal to
// the frame) at the encoder's rate and channels, in rising time order.
TEST(EncodePipelineTest, AacPacketsCarryAnAdtsHeaderEach) {
    Harness h;
    h.format(200, -1);
    h.command(3, 1);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(
            h.pushAudio(sine(2048, 2, 48000, 440, 8000, 2048 * i), 2, 48000, i * 2048, 48000));
        h.step(4);
    }
    const KXPlayerMsg stop = encfix::stopGracefully(h, 77, nullptr);
    ASSERT_EQ(stop.id, 4u);
    const std::vector<Packet> packets = h.audioPackets();
    ASSERT_GE(packets.size(), 16u);
    int64_t last = -1000000;
    for (const Packet& p : packets) {
        ASSERT_GT(p.bytes.size(), 7u);
        EXPECT_EQ(p.bytes[0], 0xFF);
        EXPECT_EQ(p.bytes[1] & 0xF6, 0xF0);
        const int length = ((p.bytes[3] & 3) << 11) | (p.bytes[4] << 3) | (p.bytes[5] >> 5);
        EXPECT_EQ(length, static_cast<int>(p.bytes.size()));
        EXPECT_EQ((p.bytes[2] >> 2) & 0xF, 3);  // 48 kHz
        EXPECT_EQ(((p.bytes[2] & 1) << 2) | (p.bytes[3] >> 6), 2);
        EXPECT_GT(p.info.timestamp, last);
        last = p.info.timestamp;
    }
}

// Talk-back: mu-law frames are exactly 1,024 bytes whatever the capture block size; the end
// of a drain sends the rest.
TEST(EncodePipelineTest, G711FramesAreExactly1024Bytes) {
    for (int block : {160, 320, 1000}) {
        SCOPED_TRACE(block);
        Harness h;
        h.format(211, -1, 16000, 1);
        h.command(3, 1);
        int total = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(h.pushAudio(sine(block, 1, 16000, 1000, 10000, total), 1, 16000,
                                    1000 + total, 16000));
            total += block;
            h.step(2);
        }
        encfix::stopGracefully(h, 5, nullptr);
        const std::vector<Packet> packets = h.audioPackets();
        ASSERT_FALSE(packets.empty());
        size_t sum = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            sum += packets[i].bytes.size();
            if (i + 1 < packets.size()) {
                EXPECT_EQ(packets[i].bytes.size(), 1024u) << i;
            }
            // Each frame is timed at its first sample.
            EXPECT_EQ(packets[i].info.timestamp, 1000 + static_cast<int64_t>(i) * 1024);
        }
        EXPECT_EQ(sum, static_cast<size_t>(total));
    }
}

// A muted stream sends 0xFF bytes with "MUTE" in the lowest bit of the first 40 16-bit words of
// every frame; unmuting sends sound again.
TEST(EncodePipelineTest, MutedFramesCarryTheMuteMark) {
    Harness h;
    h.format(211, -1, 16000, 1);
    h.command(3, 1);
    h.command(0x800E0041, 0, 2);
    int64_t at = 0;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(h.pushAudio(sine(320, 1, 16000, 700, 12000, at), 1, 16000, 1 + at, 16000));
        at += 320;
        h.step(2);
    }
    std::vector<Packet> packets = h.audioPackets();
    ASSERT_GE(packets.size(), 4u);
    for (const Packet& p : packets) {
        ASSERT_EQ(p.bytes.size(), 1024u);
        uint8_t text[5] = {};
        lsb_extract_bytes(reinterpret_cast<const int16_t*>(p.bytes.data()), 40, text, 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 4), "MUTE");
        EXPECT_EQ(text[4], 0);
        for (size_t i = 0; i < p.bytes.size(); ++i) {
            if (i < 80 && i % 2 == 0) {
                EXPECT_EQ(p.bytes[i] | 1, 0xFF) << i;
            } else {
                EXPECT_EQ(p.bytes[i], 0xFF) << i;
            }
        }
    }
    EXPECT_EQ(h.pipeline.GetLevel(), 0);
    h.command(0x800E0041, 0, 1);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(h.pushAudio(sine(320, 1, 16000, 700, 12000, at), 1, 16000, 1 + at, 16000));
        at += 320;
        h.step(2);
    }
    packets = h.audioPackets();
    ASSERT_FALSE(packets.empty());
    int notFF = 0;
    for (const Packet& p : packets) {
        for (uint8_t b : p.bytes) {
            notFF += b != 0xFF ? 1 : 0;
        }
    }
    EXPECT_GT(notFF, 1000);
    EXPECT_GT(h.pipeline.GetLevel(), 0);
}

// The level of a block: 0 for silence, 90 for a mean of 32,767, 0 for a mean of 1.
TEST(EncodePipelineTest, LevelFollowsTheMeanAbsoluteSample) {
    struct Case {
        int16_t value;
        int32_t level;
    };
    const Case cases[] = {{0, 0}, {32767, 90}, {-32767, 90}, {1, 0}, {-1, 0}, {3276, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::vector<int16_t> block(320, c.value);
        EXPECT_EQ(KXPlayerEncodePipeline::LevelOf(block.data(), 320), c.level);
    }
    // Alternating signs count by magnitude.
    std::vector<int16_t> alternating(320);
    for (size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = static_cast<int16_t>(i % 2 ? 32767 : -32767);
    }
    EXPECT_EQ(KXPlayerEncodePipeline::LevelOf(alternating.data(), 320), 90);
}

// Level events (16/6, the level as a big-endian word) go out at most every 500 ms.
TEST(EncodePipelineTest, LevelEventsAreAtMostEvery500Ms) {
    Harness h;
    h.format(211, -1, 16000, 1);
    h.command(3, 1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<int32_t> levels;
    int64_t at = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300)) {
        if (h.pushAudio(std::vector<int16_t>(320, 32767), 1, 16000, 1 + at, 16000)) {
            at += 320;
        }
        h.step(2);
        h.audioPackets();
        for (const KXPlayerMsg& m : h.takeReplies()) {
            if (m.id == 16 && m.param == 6) {
                ASSERT_EQ(m.length, 4);
                levels.push_back((m.payload[0] << 24) | (m.payload[1] << 16) | (m.payload[2] << 8) |
                                 m.payload[3]);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    ASSERT_GE(levels.size(), 1u);
    EXPECT_LE(static_cast<int64_t>(levels.size()), elapsed / 500 + 1);
    for (int32_t level : levels) {
        EXPECT_EQ(level, 90);
    }
}

// Every key picture is preceded by the encoder's parameter sets as a configuration frame.
TEST(EncodePipelineTest, KeyPicturesFollowAConfigurationFrame) {
    Harness h;
    h.format(-1, 100);
    h.command(3, 1);
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(h.pushPicture(160, 120, i, 3600 * i));
        h.step();
    }
    encfix::stopGracefully(h, 9, nullptr);
    const std::vector<Packet> packets = h.videoPackets();
    ASSERT_GT(packets.size(), 60u);
    int pictures = 0;
    int keys = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        const uint32_t type = MBUFFERFrameGetType(&p.info);
        if (type == 1) {
            // The parameter sets, start-code form, and a key picture right behind.
            ASSERT_GE(p.bytes.size(), 8u);
            EXPECT_EQ(p.bytes[4] & 0x1F, 7);
            ASSERT_LT(i + 1, packets.size());
            EXPECT_EQ(MBUFFERFrameGetType(&packets[i + 1].info), 0u);
            EXPECT_EQ(MBUFFERFrameGetBit28(&packets[i + 1].info), 1);
            continue;
        }
        ++pictures;
        if (MBUFFERFrameGetBit28(&p.info)) {
            ++keys;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(MBUFFERFrameGetType(&packets[i - 1].info), 1u) << i;
        }
    }
    EXPECT_EQ(pictures, 60);
    // At least one key picture every 25 (the encoder may add more at changes of scene), the first
    // picture among them.
    EXPECT_GE(keys, 3);
    EXPECT_EQ(MBUFFERFrameGetType(&packets[0].info), 1u);
}

// A graceful stop answers only once both encoders have returned their end of stream, with the
// stop's sequence number and result 0; queued frames are sent before the end.
TEST(EncodePipelineTest, GracefulStopWaitsForBothEncodersToEnd) {
    Harness h;
    auto audioLog = std::make_shared<EncoderLog>();
    auto videoLog = std::make_shared<EncoderLog>();
    auto* audio = new RecordingEncoder(audioLog);
    auto* video = new RecordingEncoder(videoLog);
    audio->packetsAfterEnd = 1;
    video->packetsAfterEnd = 40;
    video->waitsAfterEnd = 30;  // the picture side ends many passes after the sound
    h.format(211, 100);
    h.adopt(audio, video);
    h.command(3, 1);
    h.step(3);
    h.takeReplies();
    ASSERT_TRUE(h.pushAudio(sine(320, 1, 16000, 500, 1000), 1, 16000, 1, 16000));
    ASSERT_TRUE(h.pushPicture(64, 48, 0, 0));
    h.command(4, 1234, 1, 55);
    bool answered = false;
    int passes = 0;
    for (int i = 0; i < 200 && !answered; ++i) {
        h.step();
        ++passes;
        for (const KXPlayerMsg& m : h.takeReplies()) {
            if (m.id == 4) {
                EXPECT_TRUE(audioLog->endReturned);
                EXPECT_TRUE(videoLog->endReturned);
                EXPECT_EQ(m.arg, 1234u);
                EXPECT_EQ(m.param, 0);
                EXPECT_EQ(m.type, 55);
                answered = true;
            }
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_GT(passes, 30);
    EXPECT_TRUE(audioLog->endSent);
    EXPECT_TRUE(videoLog->endSent);
    EXPECT_EQ(h.pipeline.GetState(), 0);
    EXPECT_EQ(h.pipeline.GetAudioEncoder(), nullptr);
    EXPECT_EQ(h.pipeline.GetVideoEncoder(), nullptr);
    // The 40 packets given after the end were queued before the answer.
    EXPECT_EQ(h.videoPackets().size(), 40u);
}

// Audio options 3, 4, 8, 9 and 10 switch chain stages 0, 5, 1, 4 and 3; the chain then reads the
// input queue and writes a queue of its own that the encoder reads. Switching the last stage off
// removes the chain and the encoder reads the input again.
TEST(EncodePipelineTest, AudioOptionsSwitchChainStages) {
    struct Case {
        int32_t option;
        int32_t stage;
    };
    const Case cases[] = {{3, 0}, {4, 5}, {8, 1}, {9, 4}, {10, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Harness h;
        KXPlayerFrameQueue farEnd(4, 4096);
        h.format(211, -1, 16000, 1);
        h.audioOption(c.option, 1, reinterpret_cast<uintptr_t>(&farEnd));
        h.step(2);
        std::vector<KXPlayerMsg> replies = h.takeReplies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].id, 0x800E0045u);
        KXAudioProcessChain* chain = h.pipeline.GetChain();
        ASSERT_NE(chain, nullptr);
        KXPlayerFrameQueue* read = nullptr;
        h.pipeline.GetInputQueues(&read, nullptr);
        ASSERT_NE(read, &h.audioInput());
        for (int32_t s = 0; s < KXAudioProcessChain::kStages; ++s) {
            KXPlayerFrameQueue* in = nullptr;
            KXPlayerFrameQueue* out = nullptr;
            chain->GetStageQueues(s, &in, &out);
            if (s == c.stage) {
                EXPECT_EQ(in, &h.audioInput());
                EXPECT_EQ(out, read);
            } else {
                EXPECT_EQ(in, nullptr) << s;
                EXPECT_EQ(out, nullptr) << s;
            }
        }
        h.audioOption(c.option, 0);
        h.step();
        EXPECT_EQ(h.takeReplies().size(), 1u);
        EXPECT_EQ(h.pipeline.GetChain(), nullptr);
        h.pipeline.GetInputQueues(&read, nullptr);
        EXPECT_EQ(read, &h.audioInput());
        // Value 0 without a chain: nothing to answer.
        h.audioOption(c.option, 0);
        h.step();
        EXPECT_TRUE(h.takeReplies().empty());
    }
}

// Sound at 44.1 kHz for a 48 kHz encoder: a 2,048-sample frame becomes 2,229 samples, more than
// the 1,024 a fixed 2,048-byte buffer holds, and every one of them is encoded.
TEST(EncodePipelineTest, ResamplingToMoreThan1024SamplesEncodesTheWholeFrame) {
    Harness h;
    h.format(211, -1, 48000, 1);
    h.command(3, 1);
    ASSERT_TRUE(h.pushAudio(sine(2048, 1, 44100, 440, 9000), 1, 44100, 1, 44100));
    h.step(4);
    encfix::stopGracefully(h, 3, nullptr);
    size_t total = 0;
    for (const Packet& p : h.audioPackets()) {
        total += p.bytes.size();
    }
    EXPECT_EQ(total, 2048u * 48000 / 44100);
}

// The media description: the video encoder's parameter sets and clock, the G.711 name and rate.
TEST(EncodePipelineTest, MediaInfoDescribesTheEncoders) {
    struct Case {
        int32_t audio;
        int32_t video;
        const char* audioName;
        int32_t audioClock;
        const char* videoName;
        int32_t sets;
    };
    const Case cases[] = {{211, 100, "PCMU", 16000, "H264", 2},
                          {210, 101, "PCMA", 8000, "H265", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoName);
        Harness h;
        h.format(c.audio, c.video);
        h.adopt(nullptr, new KXPlayerEncoderDummy(c.video));
        h.step(2);
        RTSPMEDIAINFO info;
        h.pipeline.GetMediaInfo(&info);
        EXPECT_STREQ(info.videoEncoding, c.videoName);
        EXPECT_EQ(info.videoClockRate, 90000);
        EXPECT_STREQ(info.audioEncoding, c.audioName);
        EXPECT_EQ(info.audioClockRate, c.audioClock);
        int32_t count = 0;
        int32_t length = 0;
        while (info.GetParamSet(count, &length) != nullptr) {
            ++count;
        }
        EXPECT_EQ(count, c.sets);
    }
}

// The base encoder and the three kinds without behaviour of their own answer alike.
TEST(EncoderTest, EmptyEncodersAnswerAsTheBase) {
    std::vector<std::unique_ptr<KXPlayerEncoder>> encoders;
    encoders.emplace_back(new KXPlayerEncoder());
    encoders.emplace_back(new KXPlayerEncoderAdaptive());
    encoders.emplace_back(new KXPlayerEncoderAudio());
    encoders.emplace_back(new KXPlayerEncoderVideo());
    for (auto& e : encoders) {
        uint8_t buffer[64] = {};
        KXPlayerEncodeParams params{};
        KXPlayerEncodedPacket packet{};
        KXPlayerFrameSlot slot{};
        EXPECT_EQ(e->GetExtraData(buffer), -1);
        EXPECT_EQ(e->SetParams(&params), 0);
        EXPECT_EQ(e->GetParams(&params), 0);
        EXPECT_EQ(e->Flush(), 0);
        EXPECT_EQ(e->SendEndOfStream(), 0);
        EXPECT_EQ(e->SendFrame(&slot), 0);
        EXPECT_EQ(e->ReceivePacket(&packet), 0);
        EXPECT_EQ(packet.data, nullptr);
    }
}

// The synthetic encoder: units at the frame pace, a key unit every GOP-th with five times the
// payload, its parameter sets length-prefixed, G.711 frames of 576 bytes, the end after the end.
TEST(EncoderTest, DummyProducesPacedSyntheticUnits) {
    struct Case {
        int32_t codec;
        uint8_t keyHeader;
        uint8_t otherHeader;
        int32_t header;
    };
    for (const Case& c : {Case{100, 0x65, 0x41, 5}, Case{101, 19 << 1, 1 << 1, 6}}) {
        SCOPED_TRACE(c.codec);
        KXPlayerEncoderDummy dummy(c.codec);
        KXPlayerEncodeParams params{};
        params.gopSize = 2;
        params.bitRate = 400000;  // 2,000 bytes a frame at 25 a second
        ASSERT_EQ(dummy.SetParams(&params), 0);
        KXPlayerEncodedPacket packet{};
        std::vector<int32_t> sizes;
        std::vector<int32_t> keys;
        std::vector<int64_t> times;
        const auto start = std::chrono::steady_clock::now();
        while (sizes.size() < 3 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            if (dummy.ReceivePacket(&packet) == 0) {
                ASSERT_EQ(packet.data[0] | packet.data[1] | packet.data[2], 0);
                ASSERT_EQ(packet.data[3], 1);
                EXPECT_EQ(packet.data[4], packet.key ? c.keyHeader : c.otherHeader);
                sizes.push_back(packet.size);
                keys.push_back(packet.key);
                times.push_back(packet.pts);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ASSERT_EQ(sizes.size(), 3u);
        EXPECT_EQ(keys, (std::vector<int32_t>{1, 0, 1}));
        EXPECT_EQ(sizes[0], c.header + 10000);
        EXPECT_EQ(sizes[1], c.header + 2000);
        EXPECT_EQ(times, (std::vector<int64_t>{0, 3600, 7200}));
        // The elapsed time limits what is due: never more than one unit per 40 ms (and one).
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_GE(ms, 60);
        uint8_t extra[256];
        const int length = dummy.GetExtraData(extra);
        ASSERT_GT(length, 8);
        int units = 0;
        for (int at = 0; at + 4 <= length; ++units) {
            const int n =
                (extra[at] << 24) | (extra[at + 1] << 16) | (extra[at + 2] << 8) | extra[at + 3];
            ASSERT_GT(n, 0);
            at += 4 + n;
            ASSERT_LE(at, length);
        }
        EXPECT_EQ(units, c.codec == 100 ? 2 : 3);
        EXPECT_EQ(dummy.SendEndOfStream(), 0);
        EXPECT_EQ(dummy.ReceivePacket(&packet), 2);
    }
    KXPlayerEncoderDummy g711(211);
    KXPlayerEncodedPacket packet{};
    ASSERT_EQ(g711.ReceivePacket(&packet), 0);
    EXPECT_EQ(packet.size, 576);
    EXPECT_EQ(packet.data[0], 0xFF);
    EXPECT_EQ(g711.GetExtraData(packet.data), -1);
}

// An encoder that does not open answers -1 to everything and drops what it is given.
TEST(EncoderTest, FFMpegEncoderWithoutAContextRefusesEverything) {
    KXPlayerEncoderFFMpeg encoder;
    EXPECT_EQ(encoder.OpenAudio(221, 48000, 2, 64000), -1);  // no encoder for it
    EXPECT_EQ(encoder.OpenVideo(100, 10, 0, 0), -1);         // no size
    KXPlayerFrameSlot slot{};
    KXPlayerEncodedPacket packet{};
    KXPlayerEncodeParams params{};
    uint8_t buffer[16];
    EXPECT_EQ(encoder.SendFrame(&slot), -1);
    EXPECT_EQ(encoder.ReceivePacket(&packet), -1);
    EXPECT_EQ(encoder.SendEndOfStream(), -1);
    EXPECT_EQ(encoder.GetParams(&params), -1);
    EXPECT_EQ(encoder.GetExtraData(buffer), -1);
    ASSERT_EQ(encoder.OpenAudio(200, 44100, 2, 64000), 0);
    ASSERT_EQ(encoder.GetParams(&params), 0);
    EXPECT_EQ(params.sampleRate, 44100);
    EXPECT_EQ(params.channels, 2);
    EXPECT_EQ(params.bitRate, 64000);
}

}  // namespace
