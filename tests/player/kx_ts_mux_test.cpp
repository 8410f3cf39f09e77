#include "player/container/kx_ts_mux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/kx_es.h"
#include "tests/player/ts_fixtures.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using tsfix::Bytes;
using tsfix::Packet;
using tsfix::TsWriterRig;

int pid(const Packet& p) {
    return ((p[1] & 0x1F) << 8) | p[2];
}

// Offset of the payload (after the adaptation field).
int payloadAt(const Packet& p) {
    return (p[3] & 0x20) ? 5 + p[4] : 4;
}

// Packet order and bytes at the first key frame of an H.264 + AAC program.
TEST(KxTsMux, FirstKeyFramePackets) {
    TsWriterRig rig(3, 0x1B, 0x0F);
    rig.pushVideoConfig(90000);
    rig.pushVideo(Bytes(1000, 0x11), 90000, 90000 - 3600, tsfix::kKey | (1u << 21));
    rig.pushAudio(tsfix::adtsFrame(200), 90000);
    rig.pushVideo(Bytes(500, 0x22), 93600, 90000, 0);
    rig.pushAudio(tsfix::adtsFrame(200), 91920);
    const std::vector<Packet> packets = rig.run();
    ASSERT_GE(packets.size(), 6u);

    const Packet& index = packets[0];
    EXPECT_EQ(pid(index), 0x1FFF);
    EXPECT_EQ(index[4], 0x00);
    EXPECT_EQ((index[5] << 8) | index[6], 1);

    const Packet& marker = packets[1];
    EXPECT_EQ(pid(marker), 0x1FFF);
    EXPECT_EQ(marker[4], 0x01);
    int64_t ms = 0;
    for (int i = 0; i < 8; ++i) {
        ms = (ms << 8) | marker[7 + i];
    }
    EXPECT_EQ(ms, 1000);
    EXPECT_EQ(std::memcmp(marker.data() + 15, "XFIT", 4), 0);
    EXPECT_EQ(marker[19], 0x80);  // bit 21 set, bit 20 clear

    const Packet& pat = packets[2];
    EXPECT_EQ(pid(pat), 0);
    EXPECT_EQ(
        Bytes(pat.begin() + 4, pat.begin() + 17),
        (Bytes{0x00, 0x00, 0xB0, 0x0D, 0xD4, 0x9F, 0xDF, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x42}));
    EXPECT_EQ(kx_mpeg_crc32(pat.data() + 5, 13 + 3), 0u);  // section with its CRC checks

    const Packet& pmt = packets[3];
    EXPECT_EQ(pid(pmt), 0x42);
    EXPECT_EQ(pmt[5], 0x02);
    EXPECT_EQ(((pmt[6] & 0x0F) << 8) | pmt[7], 35);
    EXPECT_EQ(pmt[10], 0xFD);
    EXPECT_EQ(((pmt[13] & 0x1F) << 8) | pmt[14], 0x45);  // PCR PID
    EXPECT_EQ(Bytes(pmt.begin() + 17, pmt.begin() + 39),
              (Bytes{0x0F, 0xE0, 0x44, 0xF0, 0x06, 0x0A, 0x04, 0, 0, 0, 0,
                     0x1B, 0xE0, 0x45, 0xF0, 0x06, 0x0A, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(kx_mpeg_crc32(pmt.data() + 5, 35 + 3), 0u);

    const Packet& key = packets[4];
    EXPECT_EQ(pid(key), 0x45);
    EXPECT_EQ(key[1] & 0x40, 0x40);  // PUSI
    EXPECT_EQ(key[3] & 0x30, 0x30);  // adaptation field with the PCR
    EXPECT_EQ(key[4], 7);
    EXPECT_EQ(key[5], 0x10);
    const int at = payloadAt(key);
    EXPECT_EQ(Bytes(key.begin() + at, key.begin() + at + 4), (Bytes{0, 0, 1, 0xE0}));
    EXPECT_EQ(key[at + 7], 0xC0);  // PTS and DTS
    EXPECT_EQ(key[at + 8], 10);
    const int headers = at + 9 + 10;
    EXPECT_EQ(Bytes(key.begin() + headers, key.begin() + headers + 6),
              (Bytes{0, 0, 0, 1, 0x09, 0xF0}));
    const Bytes sps = tsfix::h264Sps();
    EXPECT_EQ(Bytes(key.begin() + headers + 6, key.begin() + headers + 10), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Bytes(key.begin() + headers + 10,
                    key.begin() + headers + 10 + static_cast<long>(sps.size())),
              sps);
    // PCR = the output DTS.
    const uint64_t pcr = (uint64_t{key[6]} << 25) | (uint64_t{key[7]} << 17) |
                         (uint64_t{key[8]} << 9) | (uint64_t{key[9]} << 1) | (key[10] >> 7);
    EXPECT_EQ(pcr, tsfix::readTimestamp(key.data() + at + 14));
    EXPECT_EQ(tsfix::readTimestamp(key.data() + at + 9), 90000u);

    // Audio PES: PID 0x44, stream id 0xC0.
    bool audioSeen = false;
    for (const Packet& p : packets) {
        if (pid(p) == 0x44 && (p[1] & 0x40)) {
            audioSeen = true;
            EXPECT_EQ(p[payloadAt(p) + 3], 0xC0);
        }
    }
    EXPECT_TRUE(audioSeen);
}

// Room of a packet: exact fit without adaptation field, one byte less gives length 0, a PCR
// packet leaves 176 bytes; PES_packet_length 0 above 65 535.
TEST(KxTsMux, PacketRoom) {
    struct Case {
        const char* name;
        int32_t frameSize;       // audio-only program: PCR on audio
        int expectedAdaptation;  // -1 none
    };
    // Second packet of a frame: 184 bytes of room when no adaptation field.
    const Case cases[] = {
        {"exact", 176 - 14 + 184, -1},
        {"one byte less", 176 - 14 + 183, 0},
        {"two bytes less", 176 - 14 + 182, 1},
    };
    for (const Case& c : cases) {
        TsWriterRig rig(1, 0, 0x0F);
        rig.pushAudio(Bytes(static_cast<size_t>(c.frameSize), 0x5A), 0);
        rig.pushAudio(Bytes(10, 0x5A), 1920);
        const std::vector<Packet> packets = rig.run();
        std::vector<Packet> audio;
        for (const Packet& p : packets) {
            if (pid(p) == 0x44) {
                audio.push_back(p);
            }
        }
        ASSERT_EQ(audio.size(), 2u) << c.name;
        EXPECT_EQ(audio[0][4], 7) << c.name;  // the PCR packet
        EXPECT_EQ(188 - payloadAt(audio[0]), 176) << c.name;
        if (c.expectedAdaptation < 0) {
            EXPECT_EQ(audio[1][3] & 0x20, 0) << c.name;
        } else {
            ASSERT_EQ(audio[1][3] & 0x20, 0x20) << c.name;
            EXPECT_EQ(audio[1][4], c.expectedAdaptation) << c.name;
        }
    }
    for (const int32_t size : {65535 - 8, 65535 - 7}) {
        TsWriterRig rig(1, 0, 0x0F);
        rig.pushAudio(Bytes(static_cast<size_t>(size), 0x5A), 0);
        rig.pushAudio(Bytes(10, 0x5A), 1920);
        const std::vector<Packet> packets = rig.run();
        for (const Packet& p : packets) {
            if (pid(p) == 0x44 && (p[1] & 0x40)) {
                const int at = payloadAt(p);
                const int length = (p[at + 4] << 8) | p[at + 5];
                EXPECT_EQ(length, size + 8 > 65535 ? 0 : size + 8) << size;
            }
        }
    }
}

// Video before the first key frame is dropped; the 118th waiting audio frame drops the oldest.
TEST(KxTsMux, WaitsForTheFirstKeyFrame) {
    TsWriterRig rig(3, 0x1B, 0x0F);
    rig.pushVideo(Bytes(300, 0x01), 0, -1, 0);
    rig.pushVideo(Bytes(300, 0x02), 3600, -1, 0);
    for (int i = 0; i < 120; ++i) {
        rig.pushAudio(tsfix::adtsFrame(20), 1920 * i);
    }
    std::vector<Packet> packets = rig.run();
    for (const Packet& p : packets) {
        EXPECT_NE(pid(p), 0x45);
        EXPECT_NE(pid(p), 0x44);
    }
    EXPECT_EQ(MBUFFERCount(&rig.video), 1);  // the first non-key frame dropped
    EXPECT_EQ(MBUFFERCount(&rig.audio), 117);
    EXPECT_EQ(kx_ts_mux_is_started(&rig.mux), 0);
}

// Sound that waited for the first picture: the writer's own bound (118 frames) drops the oldest
// even when it lies at or after that picture; without a bound (the caller bounds the waiting
// sound) only what lies before the picture is dropped and the rest is written from its time on.
TEST(KxTsMux, SoundWaitingForTheFirstPictureIsDroppedOnlyBeforeIt) {
    struct Case {
        int32_t backlog;
        int64_t picture;  // time of the first key frame
        int64_t firstSound;
        int soundFrames;  // written; the newest of 120 waits for a successor
    };
    const Case cases[] = {{KX_TS_MUX_AUDIO_BACKLOG, 0, 3 * 1920, 116},
                          {0, 0, 0, 119},
                          {0, 10 * 1920, 10 * 1920, 109}};
    for (const Case& c : cases) {
        SCOPED_TRACE("backlog " + std::to_string(c.backlog) + ", picture at " +
                     std::to_string(c.picture));
        TsWriterRig rig(3, 0x1B, 0x0F);
        ASSERT_EQ(kx_ts_mux_set_audio_backlog(c.backlog, &rig.mux), 0);
        for (int i = 0; i < 120; ++i) {
            rig.pushAudio(tsfix::adtsFrame(20), 1920 * i);
        }
        // The pictures are still in the encoder: the sound waits.
        EXPECT_TRUE(rig.run().empty());
        rig.pushVideoConfig(c.picture);
        rig.pushVideo(Bytes(300, 0x01), c.picture, -1, tsfix::kKey);
        rig.pushVideo(Bytes(300, 0x02), c.picture + 3600, -1, 0);
        std::vector<int64_t> sound;
        for (const Packet& p : rig.run()) {
            if (pid(p) == 0x44 && (p[1] & 0x40)) {
                sound.push_back(
                    static_cast<int64_t>(tsfix::readTimestamp(p.data() + payloadAt(p) + 9)));
            }
        }
        ASSERT_FALSE(sound.empty());
        EXPECT_EQ(sound.front(), c.firstSound);
        EXPECT_EQ(static_cast<int>(sound.size()), c.soundFrames);
    }
    TsWriterRig rig(3, 0x1B, 0x0F);
    EXPECT_EQ(kx_ts_mux_set_audio_backlog(-1, &rig.mux), -1);
}

// A program whose first key frame is at time 0 (an MP4 source) has started just like one that
// starts later: its start time is known and its position follows the frames written.
TEST(KxTsMux, StartsAtAnyFirstKeyFrameTime) {
    for (const int64_t start : {int64_t{0}, int64_t{9000}}) {
        SCOPED_TRACE(start);
        TsWriterRig rig(2, 0x1B, 0);
        rig.pushVideoConfig(start);
        rig.pushVideo(Bytes(100, 1), start, -1, tsfix::kKey);
        rig.pushVideo(Bytes(100, 2), start + 3600, -1, 0);
        rig.pushVideo(Bytes(100, 3), start + 7200, -1, 0);
        EXPECT_FALSE(rig.run().empty());
        EXPECT_EQ(kx_ts_mux_is_started(&rig.mux), 1);
        EXPECT_EQ(kx_ts_mux_start_time(0, &rig.mux), start);
        // The newest frame waits for a successor: two pictures written.
        EXPECT_EQ(kx_ts_mux_position_ms(&rig.mux), (start + 3600) * 1000 / 90000);
        kx_ts_mux_set_enabled(0, &rig.mux);
        EXPECT_EQ(kx_ts_mux_is_started(&rig.mux), 0);
        EXPECT_EQ(kx_ts_mux_position_ms(&rig.mux), 0);
    }
}

// A jump of more than 900 000 ticks repeats the previous output time; a smaller one does not.
TEST(KxTsMux, AbsorbsTimeJumps) {
    TsWriterRig rig(2, 0x1B, 0);
    rig.pushVideoConfig(9000);
    rig.pushVideo(Bytes(100, 1), 9000, -1, tsfix::kKey);
    rig.pushVideo(Bytes(100, 2), 12600, -1, 0);
    rig.pushVideo(Bytes(100, 3), 12600 + 900001, -1, 0);
    rig.pushVideo(Bytes(100, 4), 12600 + 900001 + 3600, -1, 0);
    rig.pushVideo(Bytes(100, 5), 0, -1, 0);
    const std::vector<Packet> packets = rig.run();
    std::vector<uint64_t> pts;
    for (const Packet& p : packets) {
        if (pid(p) == 0x45 && (p[1] & 0x40)) {
            pts.push_back(tsfix::readTimestamp(p.data() + payloadAt(p) + 9));
        }
    }
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[0], 9000u);
    EXPECT_EQ(pts[1], 12600u);
    EXPECT_EQ(pts[2], 12600u);  // the jump absorbed
    EXPECT_EQ(pts[3], 16200u);
}

// A codec-change frame switches the stream type in the next PMT.
TEST(KxTsMux, CodecChangeSwitchesPmtType) {
    TsWriterRig rig(2, 0x1B, 0);
    rig.pushVideoConfig(0);
    rig.pushVideo(Bytes(100, 1), 0, -1, tsfix::kKey);
    rig.pushVideo(Bytes(400, 1), 1800, -1, 0);
    MBUFFERFrameInfo change{100, tsfix::kKey | (1u << 24), 3600, -1, 0};
    MBUFFERFrameSetExtra32(101, &change);
    const Bytes hevc(100, 2);
    MBUFFERWriteWithInfo(hevc.data(), 100, &change, &rig.video);
    rig.pushVideo(Bytes(100, 3), 7200, -1, 0);
    std::vector<int> pmtTypes;
    for (const Packet& p : rig.run()) {
        if (pid(p) == 0x42) {
            pmtTypes.push_back(p[17]);
        }
    }
    EXPECT_EQ(pmtTypes, (std::vector<int>{0x1B, 0x24}));
}

// Disabling discards frames and restarts the stream at the next key frame with a fresh index.
TEST(KxTsMux, DisableAndEnable) {
    TsWriterRig rig(2, 0x1B, 0);
    rig.pushVideo(Bytes(100, 1), 0, -1, tsfix::kKey);
    rig.pushVideo(Bytes(100, 2), 3600, -1, 0);
    EXPECT_FALSE(rig.run().empty());
    kx_ts_mux_set_enabled(0, &rig.mux);
    EXPECT_EQ(kx_ts_mux_is_started(&rig.mux), 0);
    rig.pushVideo(Bytes(100, 3), 7200, -1, tsfix::kKey);
    rig.pushVideo(Bytes(100, 7), 9000, -1, tsfix::kKey);
    // The stream waits for a key frame again (the non-key frame 2 goes), then the disabled
    // writer hands the key frame back for the caller to drop.
    EXPECT_EQ(kx_ts_mux_write_packet(&rig.mux), 0);
    EXPECT_EQ(kx_ts_mux_write_packet(&rig.mux), 2);
    MBUFFERPop(&rig.video);
    MBUFFERPop(&rig.video);
    kx_ts_mux_set_enabled(1, &rig.mux);
    rig.pushVideo(Bytes(100, 4), 10800, -1, 0);
    rig.pushVideo(Bytes(100, 5), 14400, -1, tsfix::kKey);
    rig.pushVideo(Bytes(100, 6), 18000, -1, 0);
    const std::vector<Packet> packets = rig.run();
    ASSERT_FALSE(packets.empty());
    // The marker counts the packets since the re-enable from a cleared last-marker index.
    bool marker = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        if (!marker && pid(p) == 0x1FFF && p[4] == 0x01) {
            marker = true;
            EXPECT_EQ((p[5] << 8) | p[6], static_cast<int>(i) + 1);
        }
    }
    EXPECT_TRUE(marker);
}

// The optional marker settings: a millisecond base on marker times, and a 13-byte block after
// byte 7 of every index packet (the rest stays 0xFF).
TEST(KxTsMux, MarkerBaseAndIndexBlock) {
    TsWriterRig rig(2, 0x1B, 0);
    const uint8_t block[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ASSERT_EQ(kx_ts_mux_set_marker_base_ms(5000, &rig.mux), 0);
    ASSERT_EQ(kx_ts_mux_set_index_block(block, &rig.mux), 0);
    rig.pushVideo(Bytes(100, 1), 90000, -1, tsfix::kKey);
    rig.pushVideo(Bytes(100, 2), 93600, -1, 0);
    const std::vector<Packet> packets = rig.run();
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[0][4], 0x00);
    EXPECT_EQ(packets[0][7], 0x00);
    EXPECT_EQ(Bytes(packets[0].begin() + 8, packets[0].begin() + 21), Bytes(block, block + 13));
    EXPECT_EQ(packets[0][21], 0xFF);
    ASSERT_EQ(packets[1][4], 0x01);
    int64_t ms = 0;
    for (int i = 0; i < 8; ++i) {
        ms = (ms << 8) | packets[1][7 + i];
    }
    EXPECT_EQ(ms, 1000 + 5000);
    // Markers carry no block; removing it restores the plain index packet.
    EXPECT_EQ(std::memcmp(packets[1].data() + 15, "XFIT", 4), 0);
    ASSERT_EQ(kx_ts_mux_set_index_block(nullptr, &rig.mux), 0);
    EXPECT_EQ(rig.mux.indexBlockSet, 0);
}

// Marker interval: a key frame at least the interval after the last segment opener gets an
// index packet (still followed by PAT and PMT) that opens a counted segment; 1024 packets later
// a 0x02 packet closes it. Key frames one second apart, each about 600 packets long.
TEST(KxTsMux, MarkerIntervalSegments) {
    struct Case {
        int32_t interval;
        const char* privates;  // O opener, M marker, E segment end (plain index packets left out)
    };
    const Case cases[] = {
        {0, "MMMM"},
        {1, "OOOO"},
        {2, "OMEOME"},
        {3, "OMEMO"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.interval);
        TsWriterRig rig(2, 0x1B, 0);
        ASSERT_EQ(kx_ts_mux_set_marker_interval(k.interval, &rig.mux), 0);
        for (int s = 0; s < 4; ++s) {
            rig.pushVideo(Bytes(600 * 184, static_cast<uint8_t>(s)), 90000 * s, -1, tsfix::kKey);
        }
        rig.pushVideo(Bytes(100, 9), 90000 * 4, -1, 0);
        const std::vector<Packet> packets = rig.run();
        std::string seen;
        for (size_t i = 0; i + 1 < packets.size(); ++i) {
            const Packet& p = packets[i];
            if (pid(p) != 0x1FFF) {
                continue;
            }
            if (p[4] == 0x01) {
                seen += 'M';
            } else if (p[4] == 0x02) {
                seen += 'E';
            } else if (p[4] == 0x00 && pid(packets[i + 1]) == 0) {
                seen += 'O';
            }
        }
        EXPECT_EQ(seen, k.privates);
    }
    EXPECT_EQ(kx_ts_mux_set_marker_interval(-1, nullptr), -1);
}

// A configuration frame returns 3 only with the option on; the parameter sets are stored either
// way (the key frame then carries them).
TEST(KxTsMux, ConfigResult) {
    for (int32_t flag : {0, 1}) {
        SCOPED_TRACE(flag);
        TsWriterRig rig(2, 0x1B, 0);
        ASSERT_EQ(kx_ts_mux_set_config_result(flag, &rig.mux), 0);
        rig.pushVideoConfig(0);
        rig.pushVideo(Bytes(100, 1), 0, -1, tsfix::kKey);
        rig.pushVideo(Bytes(100, 2), 3600, -1, 0);
        EXPECT_EQ(kx_ts_mux_write_packet(&rig.mux), flag ? KX_TS_MUX_CONFIG_DONE : 2);
        EXPECT_GT(rig.mux.programs[0].spsLength, 0);
    }
}

// The stream-enable mask drops the other stream's frames; the small queries.
TEST(KxTsMux, StreamEnableAndQueries) {
    struct Case {
        int32_t mask;
        bool audio;
        bool video;
    };
    for (const Case& k : {Case{0, true, true}, Case{2, false, true}}) {
        SCOPED_TRACE(k.mask);
        TsWriterRig rig(3, 0x1B, 0x0F);
        ASSERT_EQ(kx_ts_mux_set_stream_enable(k.mask, &rig.mux), 0);
        EXPECT_EQ(kx_ts_mux_last_finished_stream(&rig.mux), -1);
        rig.pushVideo(Bytes(100, 1), 0x12345678, -1, tsfix::kKey);
        rig.pushAudio(tsfix::adtsFrame(200), 0x12345678);
        int32_t high = 0;
        int32_t low = 0;
        ASSERT_EQ(kx_ts_mux_front_time(1, 0, &high, &low, &rig.mux), 0);
        EXPECT_EQ(high, 0x1234);
        EXPECT_EQ(low, 0x5678);
        for (int i = 1; i < 4; ++i) {
            rig.pushVideo(Bytes(100, 1), 0x12345678 + 3600 * i, -1, 0);
            rig.pushAudio(tsfix::adtsFrame(200), 0x12345678 + 1920 * i);
        }
        bool audio = false;
        bool video = false;
        for (const Packet& p : rig.run()) {
            audio = audio || pid(p) == 0x44;
            video = video || pid(p) == 0x45;
        }
        EXPECT_EQ(audio, k.audio);
        EXPECT_EQ(video, k.video);
        EXPECT_NE(kx_ts_mux_last_finished_stream(&rig.mux), -1);
    }
    KXTSMuxContext c;
    kx_ts_mux_init(3, &c);
    const int32_t masks[2] = {3, 1};
    kx_ts_mux_set_programs(2, nullptr, masks, &c);
    EXPECT_EQ(kx_ts_mux_is_pmt_pid(0x42, &c), 1);
    EXPECT_EQ(kx_ts_mux_is_pmt_pid(0x46, &c), 1);
    EXPECT_EQ(kx_ts_mux_is_pmt_pid(0x44, &c), 0);
    EXPECT_EQ(kx_ts_mux_set_stream_enable(4, &c), -1);
    int32_t high = 0;
    int32_t low = 0;
    EXPECT_EQ(kx_ts_mux_front_time(0, 2, &high, &low, &c), -1);
}

// A source that delivers its sound 100 ms behind its pictures, as a stored file may: every frame
// in the order the file holds them.
struct SourceFrame {
    bool audio;
    int64_t pts;
    uint32_t flags;
};
std::vector<SourceFrame> laggingSoundSource(int pictures) {
    std::vector<SourceFrame> frames;
    for (int i = 0; i < pictures; ++i) {
        frames.push_back({false, 90000 + 3600 * int64_t{i}, i % 10 == 0 ? tsfix::kKey : 0u});
    }
    for (int64_t t = 90000; t < 90000 + 3600 * int64_t{pictures}; t += 1920) {
        frames.push_back({true, t, tsfix::kKey});
    }
    std::stable_sort(frames.begin(), frames.end(), [](const SourceFrame& a, const SourceFrame& b) {
        return a.pts + (a.audio ? 9000 : 0) < b.pts + (b.audio ? 9000 : 0);
    });
    return frames;
}

void pushFrame(const SourceFrame& f, int n, TsWriterRig* rig) {
    if (f.audio) {
        rig->pushAudio(tsfix::adtsFrame(100 + n % 50), f.pts);
    } else {
        rig->pushVideo(Bytes(700 + 13 * (n % 40), static_cast<uint8_t>(n)), f.pts, -1, f.flags);
    }
}

// The whole source at hand before the writer runs and its end known (a writer far behind its
// source, as one that yields a millisecond per frame is: the drain begins long before it gets
// to the last frames).
std::vector<Packet> writtenAtOnce(const std::vector<SourceFrame>& frames) {
    TsWriterRig rig(3, 0x1B, 0x0F);
    rig.pushVideoConfig(90000);
    for (size_t i = 0; i < frames.size(); ++i) {
        pushFrame(frames[i], static_cast<int>(i), &rig);
    }
    kx_ts_mux_set_draining(1, &rig.mux);
    return rig.run();
}

// The same source written while it arrives, the writer running between any two frames (an
// export whose writer keeps pace with its reader).
std::vector<Packet> writtenWhileArriving(const std::vector<SourceFrame>& frames, int32_t wait) {
    TsWriterRig rig(3, 0x1B, 0x0F);
    kx_ts_mux_set_wait_for_both(wait, &rig.mux);
    rig.pushVideoConfig(90000);
    std::vector<Packet> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        pushFrame(frames[i], static_cast<int>(i), &rig);
        const std::vector<Packet> some = rig.run();
        out.insert(out.end(), some.begin(), some.end());
    }
    kx_ts_mux_set_draining(1, &rig.mux);
    const std::vector<Packet> tail = rig.run();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Waiting for both streams makes the bytes independent of how far the source is ahead of the
// writer; without it a writer that keeps pace writes pictures ahead of their sound.
TEST(KxTsMux, WaitForBothKeepsTheInterleaveOfAWholeSource) {
    const std::vector<SourceFrame> frames = laggingSoundSource(60);
    const std::vector<Packet> reference = writtenAtOnce(frames);
    ASSERT_GT(reference.size(), 300u);
    EXPECT_TRUE(writtenWhileArriving(frames, 1) == reference);
    EXPECT_FALSE(writtenWhileArriving(frames, 0) == reference);
}

// A small output ring that the reader empties in uneven pieces, so that packets keep landing
// across its end: the bytes are the same as those written into a ring that never fills, for
// ring sizes on both sides of a packet's multiple.
TEST(KxTsMux, PacketsAcrossTheRingsEndKeepTheirBytes) {
    const std::vector<SourceFrame> frames = laggingSoundSource(30);
    Bytes reference;
    for (const Packet& p : writtenAtOnce(frames)) {
        reference.insert(reference.end(), p.begin(), p.end());
    }
    ASSERT_GT(reference.size(), 100u * 188u);
    const struct {
        int32_t ringSize;
        int32_t drainPiece;
    } cases[] = {{188 * 4 + 1, 188}, {188 * 4 + 97, 301}, {188 * 9 - 5, 1000}, {1000, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ring " + std::to_string(c.ringSize) + ", drained " +
                     std::to_string(c.drainPiece) + " at a time");
        TsWriterRig rig(3, 0x1B, 0x0F);
        MBUFFERSYSBufferReset(1, &rig.ring);
        MBUFFERSYSBufferInit(nullptr, 0, 0, c.ringSize, &rig.ring);
        kx_ts_mux_set_output(&rig.ring, &rig.mux);
        rig.pushVideoConfig(90000);
        for (size_t i = 0; i < frames.size(); ++i) {
            pushFrame(frames[i], static_cast<int>(i), &rig);
        }
        kx_ts_mux_set_draining(1, &rig.mux);
        Bytes out;
        auto drain = [&](int32_t most) {
            const int32_t n = std::min(most, MBUFFERSYSBufferDataSize(&rig.ring));
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(n));
            MBUFFERSYSBufferRead(out.data() + at, n, &rig.ring);
        };
        int32_t r = 0;
        for (int i = 0; i < 400000 && (r >= 0 || r == KX_TS_MUX_RING_FULL); ++i) {
            r = kx_ts_mux_write_packet(&rig.mux);
            if (r == 1) {
                MBUFFERPop(&rig.audio);
            } else if (r == 2) {
                MBUFFERPop(&rig.video);
            } else if (r == KX_TS_MUX_RING_FULL) {
                drain(c.drainPiece);
            }
        }
        drain(c.ringSize);
        EXPECT_TRUE(out == reference) << out.size() << " bytes against " << reference.size();
    }
}

// One ready stream waits (and the writer counts as idle) unless it fills its queue as far as a
// demultiplexer stops, the writer drains, or the program has no other stream.
TEST(KxTsMux, WaitForBothWritesAStreamAloneOnlyWhenTheOtherCannotFollow) {
    struct Row {
        const char* name;
        int mask;
        int pictures;
        int sounds;
        int draining;
        bool waits;
    };
    const Row rows[] = {
        {"sound missing", 3, 5, 1, 0, true},       {"pictures missing", 3, 1, 5, 0, true},
        {"both ready", 3, 5, 5, 0, false},         {"full picture queue", 3, 118, 1, 0, false},
        {"full sound queue", 3, 1, 118, 0, false}, {"draining", 3, 5, 1, 1, false},
        {"pictures only", 2, 5, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TsWriterRig rig(row.mask, 0x1B, row.mask & 1 ? 0x0F : 0);
        // Started first: a key picture with its successor and a sound frame with its successor.
        rig.pushVideoConfig(90000);
        rig.pushVideo(Bytes(400, 1), 90000, -1, tsfix::kKey);
        rig.pushVideo(Bytes(400, 2), 93600, -1, 0);
        if (row.mask & 1) {
            rig.pushAudio(tsfix::adtsFrame(50), 90000);
            rig.pushAudio(tsfix::adtsFrame(50), 91920);
        }
        rig.run();
        ASSERT_EQ(kx_ts_mux_is_started(&rig.mux), 1);
        ASSERT_EQ(MBUFFERCount(&rig.video), 1);
        ASSERT_EQ(MBUFFERCount(&rig.audio), row.mask & 1 ? 1 : 0);
        kx_ts_mux_set_wait_for_both(1, &rig.mux);
        // Now the row's queues; the newest frame of each is still being assembled.
        for (int i = 1; i < row.pictures; ++i) {
            rig.pushVideo(Bytes(400, 3), 93600 + 3600 * int64_t{i}, -1, 0);
        }
        for (int i = row.mask & 1 ? 1 : 0; i < row.sounds; ++i) {
            rig.pushAudio(tsfix::adtsFrame(50), 91920 + 1920 * int64_t{i});
        }
        kx_ts_mux_set_draining(row.draining, &rig.mux);
        EXPECT_EQ(kx_ts_mux_is_idle(&rig.mux), row.waits ? 1 : 0);
        const int32_t r = kx_ts_mux_write_packet(&rig.mux);
        if (row.waits) {
            EXPECT_EQ(r, KX_TS_MUX_NOT_READY);
        } else {
            EXPECT_GE(r, 0);
        }
        // Without the wait the same queues always give a packet.
        kx_ts_mux_set_wait_for_both(0, &rig.mux);
        if (row.waits) {
            EXPECT_EQ(kx_ts_mux_is_idle(&rig.mux), 0);
            EXPECT_GE(kx_ts_mux_write_packet(&rig.mux), 0);
        }
    }
}

}  // namespace
