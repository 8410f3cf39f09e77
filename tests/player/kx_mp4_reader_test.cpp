#include "player/container/kx_mp4_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/player/mp4_fixtures.h"

namespace {

using mp4fix::annexB;
using mp4fix::be32;
using mp4fix::Box;
using mp4fix::Bytes;
using mp4fix::findBox;
using mp4fix::Frame;
using mp4fix::ReaderRig;
using mp4fix::WriterRig;

Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes box(const char* type, const Bytes& body) {
    Bytes b = u32(static_cast<uint32_t>(body.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A recording of `frames` video frames at 25 fps (key frames where `keys` says) and, with
// `audio`, one AAC frame of 40 bytes per video frame, 48 kHz stereo.
Bytes recording(WriterRig* rig, int frames, const std::vector<int>& keys, bool audio) {
    rig->start();
    KXMP4WriterSetAudioFormat(48000, 2, &rig->w);
    for (int i = 0; i < frames; ++i) {
        bool key = false;
        for (int k : keys) {
            key = key || k == i;
        }
        key ? rig->pushKey(i * 3600, 200 + i) : rig->pushP(i * 3600, 100 + i);
        if (audio) {
            rig->pushAudio(Bytes(40, static_cast<uint8_t>(i)), i * 3600);
        }
    }
    rig->run();
    return rig->finish();
}

// Ring mode on a writer file (moov last): 3 at the mdat with the offset just past it, 5 after
// the moov, 3 again with the first sample's offset, then the frames with start codes.
TEST(KxMp4Reader, RingModeOnWriterFile) {
    WriterRig rig(0, 100, 200);
    const Bytes f = recording(&rig, 10, {0}, true);
    ReaderRig reader(f);
    std::vector<int32_t> results;
    std::vector<int64_t> positions;
    std::vector<Frame> frames;
    for (int i = 0; i < 10000 && (results.empty() || results.back() != KX_MP4R_END); ++i) {
        const int32_t r = reader.step();
        reader.drain(&frames);
        if (r != 0) {
            results.push_back(r);
            positions.push_back(KXMP4ReaderGetPosition(&reader.r));
        }
    }
    ASSERT_GE(results.size(), 4u);
    EXPECT_EQ(results[0], KX_MP4R_REPOSITION);
    EXPECT_EQ(positions[0], static_cast<int64_t>(findBox(f, "moov").at));
    EXPECT_EQ(results[1], KX_MP4R_MOOV_PARSED);
    EXPECT_EQ(results[2], KX_MP4R_REPOSITION);
    EXPECT_EQ(positions[2], 48);
    EXPECT_EQ(results[3], KX_MP4R_VIDEO_FRAME);
    EXPECT_EQ(KXMP4ReaderGetVideoCodec(&reader.r), 100);
    EXPECT_EQ(KXMP4ReaderGetAudioCodec(&reader.r), 200);
    EXPECT_EQ(reader.r.videoWidth, 320);
    EXPECT_EQ(reader.r.videoHeight, 240);

    const std::vector<Frame> video = mp4fix::media(frames, true);
    const std::vector<Frame> audio = mp4fix::media(frames, false);
    ASSERT_EQ(video.size(), 10u);
    ASSERT_EQ(audio.size(), 10u);
    // The writer's moov clock is 1000; 3600 ticks of 90 kHz are 40 ms.
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].info.timestamp, static_cast<int64_t>(i) * 40) << i;
        EXPECT_EQ(audio[i].info.timestamp, static_cast<int64_t>(i) * 40) << i;
        EXPECT_EQ(audio[i].bytes, Bytes(40, static_cast<uint8_t>(i)));
    }
    // The first queued frame of each queue announces the codec.
    EXPECT_EQ(MBUFFERFrameGetExtra32(&frames[0].info), 100);
    EXPECT_EQ(MBUFFERGetTimeBase(&reader.video), 1000);
    EXPECT_EQ(video[3].bytes, annexB({mp4fix::slice(0x41, 103, 0x22)}));
}

// Key samples come from stss {1, 31}; a seek inside sample 20's time goes to sample 31,
// stamped with sample 20's start, and the audio resumes at the first audio sample behind it.
TEST(KxMp4Reader, SyncSamplesAndSeek) {
    WriterRig rig(0, 100, 200);
    const Bytes f = recording(&rig, 40, {0, 30}, true);
    const Box stss = findBox(f, "moov/trak#0/mdia/minf/stbl/stss");
    ASSERT_EQ(be32(&f[stss.at + 12]), 2u);
    ReaderRig reader(f);
    std::vector<Frame> frames;
    for (int i = 0; i < 100 && reader.r.state != 5; ++i) {
        reader.step();
    }
    EXPECT_EQ(KXMP4ReaderIsSyncSample(1, &reader.r), 1);
    EXPECT_EQ(KXMP4ReaderIsSyncSample(2, &reader.r), 0);
    EXPECT_EQ(KXMP4ReaderIsSyncSample(31, &reader.r), 1);
    EXPECT_EQ(KXMP4ReaderIsSyncSample(32, &reader.r), -1);

    reader.seek(19 * 40 + 10);  // inside sample 20 (1-based), which starts at 760 ms
    const uint64_t key31 = reader.r.tracks[reader.r.videoTrack].nextOffset;
    EXPECT_EQ(KXMP4ReaderGetPosition(&reader.r), static_cast<int64_t>(key31));
    reader.readAll(&frames);
    const std::vector<Frame> video = mp4fix::media(frames, true);
    const std::vector<Frame> audio = mp4fix::media(frames, false);
    ASSERT_EQ(video.size(), 10u);
    EXPECT_EQ(video[0].info.timestamp, 760);
    EXPECT_TRUE(MBUFFERFrameGetBit28(&video[0].info));
    EXPECT_EQ(video[1].info.timestamp, 800);
    // The writer puts audio sample i right after video sample i: the first audio sample at or
    // after the key sample's offset is audio sample 31.
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0].bytes, Bytes(40, 30));
}

// Without an stss every video sample is a sync sample (an all-intra file, a file of one
// picture): each comes out key, and a seek to the start finds the first sample.
TEST(KxMp4Reader, NoSyncTable) {
    WriterRig rig(1, 100, -1);
    Bytes f = recording(&rig, 5, {0}, false);
    const Box stss = findBox(f, "moov/trak/mdia/minf/stbl/stss");
    std::memcpy(&f[stss.at + 4], "free", 4);
    ReaderRig reader(f);
    std::vector<Frame> frames;
    for (int i = 0; i < 100 && reader.r.state != 5; ++i) {
        reader.step();
    }
    EXPECT_EQ(KXMP4ReaderIsSyncSample(3, &reader.r), 1);
    EXPECT_EQ(KXMP4ReaderIsSyncSample(6, &reader.r), -1);
    EXPECT_EQ(KXMP4ReaderSeek(0, &reader.r), 0);
    reader.readAll(&frames);
    const std::vector<Frame> video = mp4fix::media(frames, true);
    ASSERT_EQ(video.size(), 5u);
    for (const Frame& v : video) {
        EXPECT_TRUE(MBUFFERFrameGetBit28(&v.info));
    }
}

// Parameter sets: an avcC with two SPS keeps the second; mvhd version 1 leaves time scale and
// duration 0, so the store's length is 0.
TEST(KxMp4Reader, AvcCTwoSpsAndMvhdVersion1) {
    WriterRig rig(1, 100, -1);
    Bytes f = recording(&rig, 3, {0}, false);
    const Bytes second = {0x67, 0x4D, 0x00, 0x28, 0xAA};
    Bytes avcC = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE2};
    for (const Bytes& sps : {mp4fix::h264Sps(), second}) {
        avcC.push_back(0);
        avcC.push_back(static_cast<uint8_t>(sps.size()));
        avcC.insert(avcC.end(), sps.begin(), sps.end());
    }
    avcC.insert(avcC.end(), {1, 0, 5, 0x68, 0xCB, 0x83, 0xCB, 0x20});
    mp4fix::replaceBox(&f, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC", box("avcC", avcC));
    Bytes mvhd1(120 - 8, 0);
    mvhd1[0] = 1;
    mvhd1[4 + 8 + 8 + 3] = 0xE8;  // a time scale that must not be read
    mp4fix::replaceBox(&f, "moov/mvhd", box("mvhd", mvhd1));

    ReaderRig reader(f);
    int32_t r = 0;
    for (int i = 0; i < 100 && r != KX_MP4R_MOOV_PARSED && r != KX_MP4R_MALFORMED; ++i) {
        r = reader.step();
    }
    ASSERT_EQ(r, KX_MP4R_MOOV_PARSED);
    EXPECT_EQ(Bytes(reader.r.sps, reader.r.sps + reader.r.spsLength), second);
    EXPECT_EQ(KXMP4ReaderGetTimescale(&reader.r), 0u);
    EXPECT_EQ(KXMP4ReaderGetDuration(&reader.r), 0);
    EXPECT_EQ(KXMP4ReaderLengthSeconds(&reader.r), 0);
}

// Length-prefixed samples get start codes for every unit (also behind a second unit whose
// length, 256 to 511, reads 00 00 01 xx); a sample already holding a start code after its first
// four bytes loses just those four.
TEST(KxMp4Reader, AnnexBConversion) {
    WriterRig rig(1, 100, -1);
    rig.start();
    rig.pushKey(0);
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
    const Bytes big = mp4fix::slice(0x41, 300, 0x33);
    rig.pushVideo(annexB({sei, big}), 3600);
    rig.pushP(7200, 40);
    rig.run();
    Bytes f = rig.finish();
    // Sample 3 rewritten as "4 junk bytes, then Annex B".
    const Box stco = findBox(f, "moov/trak/mdia/minf/stbl/stco");
    const uint32_t third = be32(&f[stco.at + 16 + 8]);
    const Bytes sample3 = {0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 1, 0x41};
    std::copy(sample3.begin(), sample3.end(), f.begin() + third);

    ReaderRig reader(f);
    KXMP4ReaderSetSplitFlag(0, &reader.r);
    std::vector<Frame> frames;
    reader.readAll(&frames);
    const std::vector<Frame> video = mp4fix::media(frames, true);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[1].bytes, annexB({sei, big}));
    Bytes expected3(f.begin() + third + 4, f.begin() + third + 4 + 40);
    EXPECT_EQ(video[2].bytes, expected3);
}

// With Annex-B output: key samples gain SPS and PPS (in configuration frames of their own with
// the split flag on), AAC samples an ADTS header with length = size + 7.
TEST(KxMp4Reader, AnnexBOutputAddsHeaders) {
    WriterRig rig(0, 100, 200);
    const Bytes f = recording(&rig, 3, {0}, true);
    ReaderRig reader(f);
    KXMP4ReaderSetAnnexB(1, &reader.r);
    KXMP4ReaderSetSplitFlag(0, &reader.r);
    std::vector<Frame> frames;
    reader.readAll(&frames);
    const std::vector<Frame> video = mp4fix::media(frames, true);
    const std::vector<Frame> audio = mp4fix::media(frames, false);
    ASSERT_EQ(video.size(), 3u);
    ASSERT_EQ(audio.size(), 3u);
    Bytes key = annexB({mp4fix::h264Sps(), mp4fix::h264Pps()});
    mp4fix::append(&key,
                   annexB({mp4fix::h264Sps(), mp4fix::h264Pps(), mp4fix::slice(0x65, 200, 0x11)}));
    EXPECT_EQ(video[0].bytes, key) << "the stored sets in front of the sample's own";
    EXPECT_EQ(video[1].bytes, annexB({mp4fix::slice(0x41, 101, 0x22)}));
    const Bytes& a = audio[0].bytes;
    ASSERT_EQ(a.size(), 47u);
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(a[1], 0xF1);
    EXPECT_EQ(((a[3] & 3) << 11) | (a[4] << 3) | (a[5] >> 5), 47);
    EXPECT_EQ((a[2] >> 2) & 0x0F, 3) << "48 kHz";
    EXPECT_EQ(((a[2] & 1) << 2) | (a[3] >> 6), 2);
}

// A full queue gives -5 and the same sample at the next step.
TEST(KxMp4Reader, FullQueueKeepsSample) {
    WriterRig rig(1, 100, -1);
    const Bytes f = recording(&rig, 3, {0}, false);
    ReaderRig reader(f);
    for (int i = 0; i < 200 && reader.r.state != 5; ++i) {
        reader.step();
    }
    std::vector<Frame> frames;
    EXPECT_EQ(reader.step(), KX_MP4R_VIDEO_FRAME);
    reader.drain(&frames);
    const Bytes filler(1, 0);
    while (MBUFFERCount(&reader.video) < MBUFFER_SLOTS - 9) {
        MBUFFERWriteFrame(filler.data(), 1, &reader.video);
    }
    EXPECT_EQ(reader.step(), KX_MP4R_QUEUE_FULL);
    EXPECT_EQ(reader.step(), KX_MP4R_QUEUE_FULL);
    while (MBUFFERCount(&reader.video) > 0) {
        MBUFFERPop(&reader.video);
    }
    EXPECT_EQ(reader.step(), KX_MP4R_VIDEO_FRAME);
    reader.drain(&frames);
    const std::vector<Frame> video = mp4fix::media(frames, true);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[1].bytes, annexB({mp4fix::slice(0x41, 101, 0x22)}));
}

// The header-only probe through a file: duration, time scale, rounded length in seconds.
TEST(KxMp4Reader, HeaderOnlyProbe) {
    WriterRig rig(1, 100, -1);
    recording(&rig, 64, {0}, false);  // 64 x 40 ms = 2.56 s
    KXWFile file{};
    ASSERT_EQ(KXWFileOpen(rig.path.c_str(), "r", KXW_FILE_KIND_STREAM, &file), 0);
    KXMP4Reader r;
    KXMP4ReaderInit(&r);
    KXMP4ReaderSetFile(&file, &r);
    ASSERT_EQ(KXMP4ReaderReadHeader(&r), 0);
    EXPECT_EQ(KXMP4ReaderGetTimescale(&r), 1000u);
    EXPECT_EQ(KXMP4ReaderGetDuration(&r), 2560);
    EXPECT_EQ(KXMP4ReaderLengthSeconds(&r), 3);
    MBUFFERSYS ring;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 4096, &ring);
    ASSERT_EQ(KXMP4ReaderWriteFirstPicture(&ring, &r), 0);
    Bytes picture(static_cast<size_t>(MBUFFERSYSBufferDataSize(&ring)));
    MBUFFERSYSBufferRead(picture.data(), static_cast<int32_t>(picture.size()), &ring);
    Bytes expected = annexB({mp4fix::h264Sps(), mp4fix::h264Pps()});
    mp4fix::append(&expected,
                   annexB({mp4fix::h264Sps(), mp4fix::h264Pps(), mp4fix::slice(0x65, 200, 0x11)}));
    EXPECT_EQ(picture, expected);
    MBUFFERSYSBufferReset(1, &ring);
    KXMP4ReaderFree(&r);
    KXWFileClose(&file);
}

// Malformed input ends the parse or the step with -1: box sizes 0 and 4, a moov larger than the
// file, an hvcC SPS of 300 bytes, an avcC SPS longer than the box, a table that runs past its
// box, and an stco index out of range.
TEST(KxMp4Reader, MalformedInput) {
    WriterRig rig(0, 100, 200);
    const Bytes good = recording(&rig, 4, {0}, true);
    const size_t moovAt = findBox(good, "moov").at;
    auto withU32 = [](Bytes f, size_t at, uint32_t v) {
        const Bytes b = u32(v);
        std::copy(b.begin(), b.end(), f.begin() + static_cast<long>(at));
        return f;
    };
    Bytes hvcC(23, 0);
    hvcC[22] = 1;
    hvcC.insert(hvcC.end(), {0xA1, 0, 1, 0x01, 0x2C});  // one SPS of 300 bytes
    hvcC.insert(hvcC.end(), 300, 0x42);
    Bytes bigHvcC = good;
    mp4fix::replaceBox(&bigHvcC, "moov/trak#0/mdia/minf/stbl/stsd/avc1/avcC", box("hvcC", hvcC));
    Bytes longSps = good;
    const Box avcC = findBox(good, "moov/trak#0/mdia/minf/stbl/stsd/avc1/avcC");
    longSps = withU32(longSps, avcC.at + 14, 0xFFFF0000u | (longSps[avcC.at + 16] << 8));
    const Box stco = findBox(good, "moov/trak#1/mdia/minf/stbl/stco");
    const Box stsz = findBox(good, "moov/trak#1/mdia/minf/stbl/stsz");
    const Box stsc = findBox(good, "moov/trak#1/mdia/minf/stbl/stsc");
    const struct {
        const char* name;
        Bytes file;
        bool ringWaits;  // a ring cannot tell the end of the file: the reader waits for more
    } cases[] = {
        {"top-level box of size 0", withU32(good, 32, 0), false},
        {"top-level box of size 4", withU32(good, 32, 4), false},
        {"moov child of size 0", withU32(good, moovAt + 8, 0), false},
        {"moov child of size 4", withU32(good, moovAt + 8, 4), false},
        {"moov child past its parent", withU32(good, moovAt + 8, 1u << 20), false},
        {"moov larger than the file", withU32(good, moovAt, static_cast<uint32_t>(good.size())),
         true},
        {"moov above the cap", withU32(good, moovAt, 0x7FFFFFF0u), false},
        {"hvcC SPS of 300 bytes", bigHvcC, false},
        {"avcC SPS past the box", longSps, false},
        {"stsz count past the box", withU32(good, stsz.at + 16, 1000), false},
        {"stco count past the box", withU32(good, stco.at + 12, 1000), false},
        {"stsc chunk beyond stco", withU32(good, stsc.at + 16 + 12, 50), false},
        {"stsc first chunk 0", withU32(good, stsc.at + 16, 0), false},
    };
    for (const auto& c : cases) {
        ReaderRig reader(c.file);
        std::vector<Frame> frames;
        EXPECT_EQ(reader.readAll(&frames, 10000), c.ringWaits ? 0 : KX_MP4R_MALFORMED) << c.name;
        // A file source ends the header read with -1 as well.
        const std::string path = rig.dir + "/bad.mp4";
        mp4fix::writeBytes(path, c.file);
        KXWFile file{};
        ASSERT_EQ(KXWFileOpen(path.c_str(), "r", KXW_FILE_KIND_STREAM, &file), 0);
        KXMP4Reader r;
        KXMP4ReaderInit(&r);
        KXMP4ReaderSetMode(1, &r);
        KXMP4ReaderSetFile(&file, &r);
        MBUFFER q;
        MBUFFERInit(nullptr, 1 << 20, &q);
        KXMP4ReaderSetQueues(&q, &q, &r);
        int32_t result = KXMP4ReaderReadHeader(&r);
        for (int i = 0; i < 1000 && result >= 0 && result != KX_MP4R_END; ++i) {
            result = KXMP4ReaderProcess(&r);
            while (MBUFFERCount(&q) > 0) {
                MBUFFERPop(&q);
            }
        }
        EXPECT_EQ(result, KX_MP4R_MALFORMED) << c.name << " (file)";
        KXMP4ReaderFree(&r);
        MBUFFERReset(1, &q);
        KXWFileClose(&file);
    }
}

// Tracks beyond the fourth are skipped; the four described ones still play.
TEST(KxMp4Reader, FifthTrackSkipped) {
    WriterRig rig(0, 100, 200);
    Bytes f = recording(&rig, 3, {0}, true);
    const Box audioTrak = findBox(f, "moov/trak#1");
    const Bytes trak(f.begin() + static_cast<long>(audioTrak.at),
                     f.begin() + static_cast<long>(audioTrak.at + audioTrak.size));
    Bytes moov = findBox(f, "moov").found ? Bytes() : Bytes();
    const Box m = findBox(f, "moov");
    Bytes body(f.begin() + static_cast<long>(m.at + 8),
               f.begin() + static_cast<long>(m.at + m.size));
    Bytes extra = trak;
    std::memcpy(&extra[extra.size() - 4], "\0\0\0\0", 4);  // a broken stco tail nobody reads
    for (int i = 0; i < 3; ++i) {
        body.insert(body.end(), extra.begin(), extra.end());
    }
    mp4fix::replaceBox(&f, "moov", box("moov", body));
    ReaderRig reader(f);
    std::vector<Frame> frames;
    EXPECT_EQ(reader.readAll(&frames), KX_MP4R_END);
    EXPECT_EQ(reader.r.trackCount, 5);
    EXPECT_EQ(reader.r.videoTrack, 0);
    EXPECT_EQ(mp4fix::media(frames, true).size(), 3u);
}

// Without its sound track a recording's sound samples are gaps between its pictures. With local
// reads on, each picture after the first is read where it lies in the ring and the bytes before
// it stay unread; without, the gaps are skipped. The pictures are the same either way.
TEST(KxMp4Reader, LocalReadTakesASampleAheadWithoutConsuming) {
    WriterRig rig(0, 100, 200);
    Bytes f = recording(&rig, 3, {0}, true);
    const Box m = findBox(f, "moov");
    const Box audioTrak = findBox(f, "moov/trak#1");
    ASSERT_TRUE(audioTrak.found);
    Bytes body(f.begin() + static_cast<long>(m.at + 8),
               f.begin() + static_cast<long>(audioTrak.at));
    body.insert(body.end(), f.begin() + static_cast<long>(audioTrak.at + audioTrak.size),
                f.begin() + static_cast<long>(m.at + m.size));
    mp4fix::replaceBox(&f, "moov", box("moov", body));
    std::vector<Bytes> pictures[2];
    uint64_t consumed[2] = {};
    for (const int32_t local : {0, 1}) {
        SCOPED_TRACE(local);
        ReaderRig reader(f);
        EXPECT_EQ(KXMP4ReaderSetLocalRead(local, &reader.r), 0);
        std::vector<Frame> frames;
        EXPECT_EQ(reader.readAll(&frames), KX_MP4R_END);
        EXPECT_EQ(reader.r.audioTrack, -1);
        for (const Frame& frame : mp4fix::media(frames, true)) {
            pictures[local].push_back(frame.bytes);
        }
        consumed[local] = MBUFFERSYSBufferTotalRead(&reader.ring) + reader.r.ringBase;
    }
    ASSERT_EQ(pictures[0].size(), 3u);
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(pictures[0][1], annexB({mp4fix::slice(0x41, 101, 0x22)}));
    // Two pictures and the two sound samples before them stay in the ring.
    EXPECT_GE(consumed[0] - consumed[1], 2u * (40u + 101u));
}

// The field readers walk the moov buffer big-endian and stop at its end, where the cursor stays.
TEST(KxMp4Reader, FieldReadersWalkTheMoov) {
    WriterRig rig(0, 100, 200);
    const Bytes f = recording(&rig, 3, {0}, true);
    ReaderRig reader(f);
    std::vector<Frame> frames;
    ASSERT_EQ(reader.readAll(&frames), KX_MP4R_END);
    KXMP4Reader* r = &reader.r;
    const Box m = findBox(f, "moov");
    const Box mvhd = findBox(f, "moov/mvhd");
    const uint8_t* moov = f.data() + m.at;

    ASSERT_EQ(KXMP4ReaderFieldSeek(0, r), 0);
    uint32_t u32 = 0;
    char type[4] = {};
    EXPECT_EQ(KXMP4ReaderFieldU32(&u32, r), 0);
    EXPECT_EQ(u32, m.size);
    EXPECT_EQ(KXMP4ReaderFieldFourCC(type, r), 0);
    EXPECT_EQ(std::string(type, 4), "moov");
    EXPECT_EQ(KXMP4ReaderFieldPosition(r), 8u);

    ASSERT_EQ(KXMP4ReaderFieldSeek(static_cast<uint32_t>(mvhd.at - m.at), r), 0);
    EXPECT_EQ(KXMP4ReaderFieldSkip(8, r), 0);
    uint8_t version = 9;
    uint32_t flags = 9;
    EXPECT_EQ(KXMP4ReaderFieldU8(&version, r), 0);
    EXPECT_EQ(KXMP4ReaderFieldU24(&flags, r), 0);
    EXPECT_EQ(version, 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(KXMP4ReaderFieldU32(&u32, r), 0);
    EXPECT_EQ(u32, 3800000000u);  // the recording's creation time

    ASSERT_EQ(KXMP4ReaderFieldSeek(0, r), 0);
    uint16_t u16 = 0;
    EXPECT_EQ(KXMP4ReaderFieldU16(&u16, r), 0);
    EXPECT_EQ(u16, (moov[0] << 8) | moov[1]);
    ASSERT_EQ(KXMP4ReaderFieldSeek(0, r), 0);
    uint64_t u64 = 0;
    EXPECT_EQ(KXMP4ReaderFieldU64(&u64, r), 0);
    EXPECT_EQ(u64, (static_cast<uint64_t>(m.size) << 32) | be32(moov + 4));
    ASSERT_EQ(KXMP4ReaderFieldSeek(0, r), 0);
    uint8_t bytes[12] = {};
    EXPECT_EQ(KXMP4ReaderFieldBytes(bytes, sizeof bytes, r), 0);
    EXPECT_EQ(Bytes(bytes, bytes + sizeof bytes), Bytes(moov, moov + sizeof bytes));

    // The end: what does not fit is not read and the cursor stays.
    ASSERT_EQ(KXMP4ReaderFieldSeek(m.size - 2, r), 0);
    EXPECT_EQ(KXMP4ReaderFieldU32(&u32, r), -1);
    EXPECT_EQ(KXMP4ReaderFieldFourCC(type, r), -1);
    EXPECT_EQ(KXMP4ReaderFieldSkip(3, r), -1);
    EXPECT_EQ(KXMP4ReaderFieldPosition(r), m.size - 2);
    EXPECT_EQ(KXMP4ReaderFieldU16(&u16, r), 0);
    EXPECT_EQ(KXMP4ReaderFieldU8(&version, r), -1);
    EXPECT_EQ(KXMP4ReaderFieldSeek(m.size + 1, r), -1);
    EXPECT_EQ(KXMP4ReaderFieldPosition(r), m.size);

    // A pair of values is kept as given.
    EXPECT_EQ(KXMP4ReaderSetValuePair(7, -3, r), 0);
    EXPECT_EQ(r->valuePair[0], 7);
    EXPECT_EQ(r->valuePair[1], -3);
}

}  // namespace
