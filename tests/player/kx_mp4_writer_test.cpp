#include "player/container/kx_mp4_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/player/mp4_fixtures.h"
#include "bitstream/kx_es.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"

namespace {

using mp4fix::be16;
using mp4fix::be32;
using mp4fix::Box;
using mp4fix::Bytes;
using mp4fix::findBox;
using mp4fix::WriterRig;

std::string fourcc(const Bytes& f, size_t at) {
    return std::string(reinterpret_cast<const char*>(&f[at]), 4);
}

// An H.264 + AAC recording: 10 frames at 25 fps, AAC at 48 kHz stereo from ADTS frames.
Bytes h264AacRecording(WriterRig* rig) {
    rig->start();
    for (int i = 0; i < 10; ++i) {
        if (i == 0) {
            rig->pushKey(0);
        } else {
            rig->pushP(i * 3600);
        }
        Bytes adts(7 + 50, 0x21);
        kx_adts_build_header(50, 48000, 2, adts.data());
        rig->pushAudio(adts, i * 1920);  // 1024 samples at 48 kHz in 90 kHz ticks
    }
    rig->run();
    return rig->finish();
}

// Byte layout of an H.264 + AAC recording: box sizes and the fields a player relies on.
TEST(KxMp4Writer, LayoutH264Aac) {
    WriterRig rig(0, 100, 200);
    const Bytes f = h264AacRecording(&rig);
    ASSERT_GT(f.size(), 48u);
    EXPECT_EQ(be32(&f[0]), 32u);
    EXPECT_EQ(fourcc(f, 4), "ftyp");
    EXPECT_EQ(fourcc(f, 8), "isom");
    EXPECT_EQ(be32(&f[12]), 512u);
    EXPECT_EQ(fourcc(f, 16), "isom");
    EXPECT_EQ(fourcc(f, 20), "iso2");
    EXPECT_EQ(fourcc(f, 24), "avc1");
    EXPECT_EQ(fourcc(f, 28), "mp41");
    EXPECT_EQ(be32(&f[32]), 8u);
    EXPECT_EQ(fourcc(f, 36), "free");
    EXPECT_EQ(fourcc(f, 44), "mdat");
    const Box moov = findBox(f, "moov");
    ASSERT_TRUE(moov.found);
    EXPECT_EQ(be32(&f[40]), moov.at - 40) << "mdat size patched at the end";
    EXPECT_EQ(moov.at + moov.size, f.size());
    // The first sample (the key frame's SPS length) right behind the mdat header.
    EXPECT_EQ(be32(&f[48]), mp4fix::h264Sps().size());
    EXPECT_EQ(f[52], 0x67);

    const Box mvhd = findBox(f, "moov/mvhd");
    ASSERT_TRUE(mvhd.found);
    EXPECT_EQ(mvhd.size, 108u);
    EXPECT_EQ(be32(&f[mvhd.at + 12]), 3800000000u);
    EXPECT_EQ(be32(&f[mvhd.at + 20]), 1000u);
    EXPECT_EQ(be32(&f[mvhd.at + 104]), 2u) << "next track id = track count";
    for (int t = 0; t < 2; ++t) {
        const std::string trak = "moov/trak#" + std::to_string(t);
        const Box tkhd = findBox(f, trak + "/tkhd");
        ASSERT_TRUE(tkhd.found);
        EXPECT_EQ(tkhd.size, 92u);
        EXPECT_EQ(be32(&f[tkhd.at + 8]), 3u);
        EXPECT_EQ(be32(&f[tkhd.at + 20]), static_cast<uint32_t>(t + 1));
        const Box mdhd = findBox(f, trak + "/mdia/mdhd");
        EXPECT_EQ(mdhd.size, 32u);
        EXPECT_EQ(be32(&f[mdhd.at + 20]), t == 0 ? 90000u : 48000u);
        EXPECT_EQ(be16(&f[mdhd.at + 28]), 0x55C4);
        const Box hdlr = findBox(f, trak + "/mdia/hdlr");
        EXPECT_EQ(hdlr.size, 45u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[hdlr.at + 32]), 13),
                  std::string(t == 0 ? "VideoHandler" : "AudioHandler") + '\0');
        EXPECT_EQ(findBox(f, trak + "/mdia/minf/dinf").size, 36u);
    }
    EXPECT_EQ(findBox(f, "moov/trak#0/mdia/minf/vmhd").size, 20u);
    EXPECT_EQ(findBox(f, "moov/trak#1/mdia/minf/smhd").size, 16u);
    const Box avcC = findBox(f, "moov/trak#0/mdia/minf/stbl/stsd/avc1/avcC");
    ASSERT_TRUE(avcC.found);
    EXPECT_EQ(avcC.size, 19u + mp4fix::h264Sps().size() + mp4fix::h264Pps().size());
    EXPECT_EQ(f[avcC.at + 9], 0x42);  // profile from the SPS
    EXPECT_EQ(f[avcC.at + 12], 0xFF);
    EXPECT_EQ(f[avcC.at + 13], 0xE1);
    const Box avc1 = findBox(f, "moov/trak#0/mdia/minf/stbl/stsd/avc1");
    EXPECT_EQ(avc1.size, 86u + avcC.size);
    const Box esds = findBox(f, "moov/trak#1/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_TRUE(esds.found);
    EXPECT_EQ(esds.size, 51u);
    EXPECT_EQ(f[esds.at + 43], 0x11);
    EXPECT_EQ(f[esds.at + 44], 0x90);
    EXPECT_EQ(findBox(f, "moov/trak#1/mdia/minf/stbl/stsd/mp4a").size, 36u + 51u);
    const Box stsz = findBox(f, "moov/trak#0/mdia/minf/stbl/stsz");
    EXPECT_EQ(be32(&f[stsz.at + 16]), 10u);
    const Box stss = findBox(f, "moov/trak#0/mdia/minf/stbl/stss");
    EXPECT_EQ(be32(&f[stss.at + 12]), 1u);
    EXPECT_EQ(be32(&f[stss.at + 16]), 1u);
}

// AAC alone: a 28-byte ftyp without "avc1", the first sample at byte 44, and the 16 kHz mono
// AudioSpecificConfig from an audio configuration frame.
TEST(KxMp4Writer, LayoutAacOnly) {
    WriterRig rig(2, -1, 200);
    rig.start();
    rig.pushAudioConfig(16000, 1);
    for (int i = 0; i < 5; ++i) {
        rig.pushAudio(Bytes(40, static_cast<uint8_t>(i)), i * 5760);
    }
    rig.run();
    const Bytes f = rig.finish();
    EXPECT_EQ(be32(&f[0]), 28u);
    EXPECT_EQ(fourcc(f, 24), "mp41");
    EXPECT_EQ(fourcc(f, 40), "mdat");
    EXPECT_EQ(f[44], 0);  // first sample's first byte
    EXPECT_EQ(f[44 + 40], 1);
    const Box esds = findBox(f, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_TRUE(esds.found);
    EXPECT_EQ(f[esds.at + 43], 0x14);
    EXPECT_EQ(f[esds.at + 44], 0x08);
    EXPECT_EQ(be32(&f[findBox(f, "moov/trak/mdia/mdhd").at + 20]), 16000u);
    EXPECT_FALSE(findBox(f, "moov/trak#1").found);
}

// H.265: the hvcC carries VPS, SPS and PPS arrays 0xA0, 0xA1, 0xA2 and measures 46 + sets.
TEST(KxMp4Writer, LayoutH265) {
    WriterRig rig(1, 101, -1);
    rig.start();
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
    const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                       0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xA0};
    const Bytes pps = {0x44, 0x01, 0xC1, 0x72};
    for (int i = 0; i < 3; ++i) {
        rig.pushVideo(i == 0 ? mp4fix::annexB({vps, sps, pps, mp4fix::slice(0x26, 50, 1)})
                             : mp4fix::annexB({mp4fix::slice(0x02, 30, 2)}),
                      i * 3000, i == 0 ? mp4fix::kKey : 0);
    }
    rig.run();
    const Bytes f = rig.finish();
    EXPECT_EQ(be32(&f[0]), 28u);
    const Box hvcC = findBox(f, "moov/trak/mdia/minf/stbl/stsd/hvc1/hvcC");
    ASSERT_TRUE(hvcC.found);
    EXPECT_EQ(hvcC.size, 46u + vps.size() + sps.size() + pps.size());
    const size_t a0 = hvcC.at + 31;
    EXPECT_EQ(f[a0], 0xA0);
    EXPECT_EQ(f[a0 + 5 + vps.size()], 0xA1);
    EXPECT_EQ(f[a0 + 10 + vps.size() + sps.size()], 0xA2);
    EXPECT_EQ(f[hvcC.at + 9], sps[3]) << "profile bytes follow the SPS's first three";
}

// G.711 sample entries: 36 bytes, "alaw" and "ulaw", mono at 8 and 16 kHz.
TEST(KxMp4Writer, G711Entries) {
    const struct {
        int32_t codec;
        const char* type;
        uint32_t rate;
    } cases[] = {{210, "alaw", 8000}, {211, "ulaw", 16000}};
    for (const auto& c : cases) {
        WriterRig rig(2, -1, c.codec);
        rig.start();
        for (int i = 0; i < 3; ++i) {
            rig.pushAudio(Bytes(160, 0xD5), i * 1800);
        }
        rig.run();
        const Bytes f = rig.finish();
        const Box entry = findBox(f, std::string("moov/trak/mdia/minf/stbl/stsd/") + c.type);
        ASSERT_TRUE(entry.found) << c.type;
        EXPECT_EQ(entry.size, 36u);
        EXPECT_EQ(be16(&f[entry.at + 24]), 1);
        EXPECT_EQ(be32(&f[entry.at + 32]), c.rate << 16);
    }
}

// Frames before the first key frame and audio older than it are dropped with -7; the recording
// starts at the key frame.
TEST(KxMp4Writer, DropsBeforeFirstKeyFrame) {
    WriterRig rig(0, 100, 200);
    rig.start();
    rig.pushAudio(Bytes(30, 1), 0);
    rig.pushP(0);
    rig.pushP(3600);
    rig.pushKey(7200);
    rig.pushAudio(Bytes(30, 2), 1000);
    rig.pushAudio(Bytes(30, 3), 7200);
    rig.pushP(10800);
    rig.pushAudio(Bytes(30, 4), 9000);
    const std::vector<int32_t> results = rig.run();
    int drops = 0;
    for (int32_t r : results) {
        drops += r == KX_MP4W_WAIT_DROP;
    }
    EXPECT_EQ(drops, 4) << "two P-frames and the two audio frames older than the key frame";
    EXPECT_EQ(rig.w.sampleCount[0], 2);
    EXPECT_EQ(rig.w.sampleCount[1], 2);
    EXPECT_EQ(rig.w.firstKeyTime, 7200);
}

// A receiver that sends an access unit delimiter as a frame of its own ahead of each picture:
// the delimiters are no samples, so the track holds one sample per picture and lasts as long
// as the pictures do (not twice as long).
TEST(KxMp4Writer, FramesWithoutAPictureAreNoSamples) {
    WriterRig rig(0, 100, 200);
    rig.start();
    const Bytes delimiter = mp4fix::annexB({Bytes{0x09, 0xF0}});
    for (int i = 0; i < 10; ++i) {
        rig.pushVideo(delimiter, i * 3600);
        if (i == 0) {
            rig.pushKey(0);
        } else {
            rig.pushP(i * 3600);
        }
    }
    rig.run();
    EXPECT_EQ(rig.w.sampleCount[0], 10);
    const Bytes f = rig.finish();
    const Box stsz = findBox(f, "moov/trak#0/mdia/minf/stbl/stsz");
    ASSERT_TRUE(stsz.found);
    EXPECT_EQ(be32(&f[stsz.at + 16]), 10u);
}

// Audio that starts 200 ms after the video: two edit-list entries on the audio track (the empty
// edit first), one on the video track.
TEST(KxMp4Writer, AudioStartDelayEditList) {
    WriterRig rig(0, 100, 200);
    rig.start();
    for (int i = 0; i < 25; ++i) {
        i == 0 ? rig.pushKey(0) : rig.pushP(i * 3600);
    }
    for (int i = 0; i < 20; ++i) {
        rig.pushAudio(Bytes(30, 5), 18000 + i * 1920);
    }
    rig.run();
    const Bytes f = rig.finish();
    const Box v = findBox(f, "moov/trak#0/edts/elst");
    const Box a = findBox(f, "moov/trak#1/edts/elst");
    ASSERT_TRUE(v.found && a.found);
    EXPECT_EQ(v.size, 28u);
    EXPECT_EQ(be32(&f[v.at + 12]), 1u);
    EXPECT_EQ(be32(&f[v.at + 20]), 0u);
    EXPECT_EQ(a.size, 40u);
    EXPECT_EQ(be32(&f[a.at + 12]), 2u);
    EXPECT_EQ(be32(&f[a.at + 16]), 200u);
    EXPECT_EQ(be32(&f[a.at + 20]), 0xFFFFFFFFu);
    EXPECT_EQ(be32(&f[a.at + 24]), 0x00010000u);
    EXPECT_EQ(be32(&f[a.at + 28]), rig.w.durationMs[1]);
    EXPECT_EQ(be32(&f[a.at + 32]), 0u);
    EXPECT_EQ(be32(&f[a.at + 36]), 0x00010000u);
}

// Chunks: 20 audio samples in a row form one chunk, the 21st starts the next; every video
// sample is a chunk of its own.
TEST(KxMp4Writer, Chunking) {
    WriterRig audioOnly(2, -1, 200);
    audioOnly.start();
    KXMP4WriterSetAudioFormat(48000, 2, &audioOnly.w);
    for (int i = 0; i < 21; ++i) {
        audioOnly.pushAudio(Bytes(10, 1), i * 1920);
    }
    audioOnly.run();
    Bytes f = audioOnly.finish();
    Box stsc = findBox(f, "moov/trak/mdia/minf/stbl/stsc");
    ASSERT_EQ(be32(&f[stsc.at + 12]), 2u);
    EXPECT_EQ(be32(&f[stsc.at + 16]), 1u);
    EXPECT_EQ(be32(&f[stsc.at + 20]), 20u);
    EXPECT_EQ(be32(&f[stsc.at + 28]), 2u);
    EXPECT_EQ(be32(&f[stsc.at + 32]), 1u);
    Box stco = findBox(f, "moov/trak/mdia/minf/stbl/stco");
    EXPECT_EQ(be32(&f[stco.at + 12]), 2u);
    EXPECT_EQ(be32(&f[stco.at + 20]), 44u + 20 * 10);

    WriterRig videoOnly(1, 100, -1);
    videoOnly.start();
    for (int i = 0; i < 4; ++i) {
        i == 0 ? videoOnly.pushKey(0) : videoOnly.pushP(i * 3600);
    }
    videoOnly.run();
    f = videoOnly.finish();
    stsc = findBox(f, "moov/trak/mdia/minf/stbl/stsc");
    EXPECT_EQ(be32(&f[stsc.at + 12]), 1u);
    EXPECT_EQ(be32(&f[stsc.at + 20]), 1u);
    stco = findBox(f, "moov/trak/mdia/minf/stbl/stco");
    EXPECT_EQ(be32(&f[stco.at + 12]), 4u);
}

// Durations: a 5-s gap with the cap on takes the previous run's delta; with gap absorption, a
// frame 30 s after the previous one is stamped with the previous one's time.
TEST(KxMp4Writer, DurationCapAndGapAbsorption) {
    WriterRig rig(1, 100, -1);
    KXMP4WriterSetAbsorbGaps(0, &rig.w);
    rig.start();
    const int64_t times[] = {0, 3600, 7200, 7200 + 5 * 90000, 7200 + 5 * 90000 + 3600};
    for (size_t i = 0; i < 5; ++i) {
        i == 0 ? rig.pushKey(times[i]) : rig.pushP(times[i]);
    }
    rig.run();
    Bytes f = rig.finish();
    Box stts = findBox(f, "moov/trak/mdia/minf/stbl/stts");
    ASSERT_EQ(be32(&f[stts.at + 12]), 1u) << "one run: the 5-s delta was replaced";
    EXPECT_EQ(be32(&f[stts.at + 16]), 5u);
    EXPECT_EQ(be32(&f[stts.at + 20]), 3600u);

    WriterRig gaps(1, 100, -1);
    gaps.start();
    gaps.pushKey(90000);
    gaps.pushP(90000 + 30 * 90000);
    gaps.pushP(90000 + 30 * 90000 + 3600);
    gaps.run();
    EXPECT_EQ(gaps.w.frameIndex->records[0][1].presentationTime, 90000);
    EXPECT_EQ(gaps.w.frameIndex->records[0][2].presentationTime, 90000 + 3600);
}

// A second, different SPS stops the recording with -9 and the warning in the log; the frame
// stays queued for the next file and nothing of it was written.
TEST(KxMp4Writer, ChangedSpsStops) {
    testenv::LogCapture log;
    WriterRig rig(1, 100, -1);
    rig.start();
    rig.pushKey(0);
    Bytes other = mp4fix::h264Sps();
    other[3] = 0x1F;
    rig.pushVideo(mp4fix::annexB({other, mp4fix::h264Pps(), mp4fix::slice(0x65, 50, 3)}), 3600,
                  mp4fix::kKey);
    rig.pushP(7200);
    const std::vector<int32_t> results = rig.run(false);
    EXPECT_EQ(results.back(), KX_MP4W_PARAMS_CHANGED);
    EXPECT_EQ(MBUFFERCount(&rig.video), 2);
    EXPECT_EQ(rig.w.sampleCount[0], 1);
    EXPECT_TRUE(log.contains("WARNNING: h264 sps changed, the video may be broken\n"));
}

// Audio configuration frames: 96,000 Hz gives index 0; 12,345 Hz gives -4.
TEST(KxMp4Writer, AudioConfigurationRates) {
    const struct {
        int32_t rate;
        int32_t result;
        int32_t index;
    } cases[] = {{96000, KX_MP4W_AUDIO, 0}, {12345, KX_MP4W_BAD_RATE, 4}};
    for (const auto& c : cases) {
        WriterRig rig(2, -1, 200);
        KXMP4WriterSetAudioFormat(44100, 2, &rig.w);
        rig.start();
        rig.pushAudioConfig(c.rate, 2);
        EXPECT_EQ(KXMP4WriterWriteFrame(1, &rig.w), c.result) << c.rate;
        EXPECT_EQ(rig.w.samplingIndex, c.index) << c.rate;
    }
}

// A codec frame naming another codec: -8, the frame dropped, the codec pending until the next
// file starts.
TEST(KxMp4Writer, CodecChangePending) {
    WriterRig rig(0, 100, 200);
    rig.start();
    MBUFFERFrameInfo info{0, (2u << 29) | (1u << 24), -1, -1, 0};
    MBUFFERFrameSetExtra32(210, &info);
    MBUFFERWriteWithInfo(nullptr, 0, &info, &rig.audio);
    EXPECT_EQ(KXMP4WriterWriteFrame(1, &rig.w), KX_MP4W_CODEC_CHANGED);
    EXPECT_EQ(MBUFFERCount(&rig.audio), 0);
    EXPECT_EQ(rig.w.pendingAudioCodec, 210);
    EXPECT_EQ(rig.w.audioCodec, 200);
    KXMP4WriterApplyPendingCodecs(&rig.w);
    EXPECT_EQ(rig.w.audioCodec, 210);
    EXPECT_EQ(rig.w.pendingAudioCodec, -1);
}

// The capacity reached gives 3 and leaves the frame queued.
TEST(KxMp4Writer, CapacityReached) {
    WriterRig rig(1, 100, -1, 3);
    rig.start();
    rig.pushKey(0);
    for (int i = 1; i < 5; ++i) {
        rig.pushP(i * 3600);
    }
    const std::vector<int32_t> results = rig.run();
    EXPECT_EQ(results.back(), KX_MP4W_FULL);
    EXPECT_EQ(rig.w.sampleCount[0], 3);
    EXPECT_EQ(MBUFFERCount(&rig.video), 2);
}

// Without a sample nothing but the headers is written: no moov, mdat size still 0.
TEST(KxMp4Writer, NoSampleNoMoov) {
    WriterRig rig(0, 100, 200);
    rig.start();
    const Bytes f = rig.finish();
    EXPECT_EQ(f.size(), 48u);
    EXPECT_EQ(be32(&f[40]), 0u);
    EXPECT_FALSE(findBox(f, "moov").found);
}

// The recovery index of output mode 3 rebuilds the same moov as the finished recording.
TEST(KxMp4Writer, RecoveryIndexRebuildsMoov) {
    WriterRig rig(0, 100, 200);
    KXWFile index{};
    const std::string indexPath = rig.dir + "/index";
    ASSERT_EQ(KXWFileOpen(indexPath.c_str(), "w", KXW_FILE_KIND_STREAM, &index), 0);
    KXMP4WriterSetOutputMode(3, &rig.w);
    KXMP4WriterSetIndexFile(&index, &rig.w);
    const Bytes finished = h264AacRecording(&rig);
    KXWFileClose(&index);

    // A crash before the end leaves the media data; the index restores the records.
    Bytes media(finished.begin(),
                finished.begin() + static_cast<long>(findBox(finished, "moov").at));
    media[40] = media[41] = media[42] = media[43] = 0;
    const std::string crashed = rig.dir + "/crashed.mp4";
    mp4fix::writeBytes(crashed, media);
    KXMP4Writer w;
    KXMP4WriterInit(1000, -1, nullptr, &w);
    KXMP4WriterSetVideoCodec(100, &w);
    KXMP4WriterSetAudioCodec(200, &w);
    KXWFile in{};
    ASSERT_EQ(KXWFileOpen(indexPath.c_str(), "r", KXW_FILE_KIND_STREAM, &in), 0);
    ASSERT_EQ(KXMP4WriterRecover(&in, &w), 0);
    KXWFileClose(&in);
    EXPECT_EQ(w.sampleCount[0], 10);
    EXPECT_EQ(w.sampleCount[1], 10);
    KXWFile out{};
    out.kind = KXW_FILE_KIND_STREAM;
    out.stream = std::fopen(crashed.c_str(), "r+b");
    ASSERT_NE(out.stream, nullptr);
    KXMP4WriterSetFile(&out, &w);
    ASSERT_EQ(KXMP4WriterFinish(&w), 0);
    KXWFileClose(&out);
    KXMP4WriterDestroy(&w);
    EXPECT_EQ(mp4fix::readBytes(crashed), finished);
}

// Output mode 2: the samples fill a fixed area and the moov sits at its limit; compaction moves
// the moov behind the media data and cuts the file, which then reads as before.
TEST(KxMp4Writer, FixedAreaAndCompaction) {
    WriterRig rig(1, 100, -1);
    KXMP4WriterSetOutputMode(2, &rig.w);
    KXMP4WriterSetSizeLimit(1, &rig.w);
    rig.start();
    rig.pushKey(0);
    for (int i = 1; i < 6; ++i) {
        rig.pushP(i * 3600);
    }
    rig.run();
    const uint32_t end = rig.w.writeOffset;
    const Bytes fixed = rig.finish();
    ASSERT_GT(fixed.size(), 3000000u);
    EXPECT_TRUE(findBox(fixed, "moov").found);
    EXPECT_EQ(findBox(fixed, "moov").at, 3000000u);
    EXPECT_EQ(be32(&fixed[40]), 3000000u - 40);

    ASSERT_EQ(KXMP4WriterCompactFixed(rig.path.c_str(), &rig.w), 1);
    const Bytes compact = mp4fix::readBytes(rig.path);
    const Box moov = findBox(compact, "moov");
    ASSERT_TRUE(moov.found);
    EXPECT_EQ(moov.at, end);
    EXPECT_EQ(compact.size(), end + moov.size);
    EXPECT_EQ(be32(&compact[40]), end - 40);
    std::vector<mp4fix::Frame> frames;
    mp4fix::ReaderRig reader(compact);
    EXPECT_EQ(reader.readAll(&frames), KX_MP4R_END);
    EXPECT_EQ(mp4fix::media(frames, true).size(), 6u);

    // A sample that would reach the limit is refused with -3.
    WriterRig small(1, 100, -1);
    KXMP4WriterSetOutputMode(2, &small.w);
    KXMP4WriterSetSizeLimit(1, &small.w);
    small.start();
    small.pushKey(0, 1500000);
    small.run();
    small.pushP(3600, 1600000);
    EXPECT_EQ(small.run().back(), KX_MP4W_OVER_LIMIT);
    EXPECT_EQ(small.w.sampleCount[0], 1);
}

// The running duration: 0 until a first key time above 0 is known, then the last sample's time
// in ms, never going back; idle once at most one audio and one video frame wait.
TEST(KxMp4Writer, RunningDurationAndIdle) {
    WriterRig rig(1, 100, -1);
    rig.start();
    EXPECT_EQ(KXMP4WriterGetDurationMs(&rig.w), 0u);
    rig.pushKey(90000);
    rig.pushP(90000 + 3600);
    EXPECT_EQ(KXMP4WriterIsIdle(&rig.w), 0);
    rig.run(false);
    EXPECT_EQ(KXMP4WriterIsIdle(&rig.w), 1);
    EXPECT_EQ(KXMP4WriterGetDurationMs(&rig.w), 1000u);
    rig.run(true);
    EXPECT_EQ(KXMP4WriterGetDurationMs(&rig.w), 1040u);
    EXPECT_EQ(KXMP4WriterGetLastTime(0, &rig.w), 93600);
    KXMP4WriterReset(&rig.w);
    EXPECT_EQ(KXMP4WriterGetDurationMs(&rig.w), 0u);
}

// The creation time of a file is the wall clock's UTC second in MP4 time.
TEST(KxMp4Writer, CreationTimeFromWallClock) {
    platform::setWallClockSource([]() -> int64_t { return 1700000000123; });
    EXPECT_EQ(KXMP4WriterCreationTimeNow(), 1700000000u + 2082844800u);
    platform::setWallClockSource(nullptr);
}

}  // namespace
