#include "player/container/kx_ts_demux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/player/ts_fixtures.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

using tsfix::Bytes;
using tsfix::Packet;

struct Frame {
    Bytes bytes;
    MBUFFERFrameInfo info;
};

// The reader over a ring of packets, with one slot's queues.
struct ReaderRig {
    ReaderRig() {
        MBUFFERInit(nullptr, 1 << 21, &video);
        MBUFFERInit(nullptr, 1 << 21, &audio);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 22, &ring);
        kx_ts_demux_init(&demux);
        kx_ts_demux_set_input(&ring, &demux);
    }
    ~ReaderRig() {
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        MBUFFERSYSBufferReset(1, &ring);
    }
    // Reads every packet; attaches the queues to a new slot when told; returns the results.
    std::vector<int32_t> read(const std::vector<Packet>& packets) {
        for (const Packet& p : packets) {
            MBUFFERSYSBufferWrite(p.data(), 188, &ring);
        }
        kx_ts_demux_set_end_of_input(&demux);
        std::vector<int32_t> results;
        for (int i = 0; i < 100000; ++i) {
            const int32_t r = kx_ts_demux_read_packet(&demux);
            if (r == 3) {
                for (int s = 0; s < KX_TS_DEMUX_MAX; ++s) {
                    if (demux.slotChanges[0][s] != 0) {
                        kx_ts_demux_set_queues(&video, &audio, s, &demux);
                    }
                }
            }
            results.push_back(r);
            if (r == -1 && MBUFFERSYSBufferDataSize(&ring) == 0) {
                break;
            }
        }
        return results;
    }
    static std::vector<Frame> drain(MBUFFER* q) {
        std::vector<Frame> out;
        while (MBUFFERCount(q) > 0) {
            const uint8_t* d = MBUFFERFrontData(q);
            out.push_back({Bytes(d, d + MBUFFERFrontSize(q)), *MBUFFERFrontInfo(q)});
            MBUFFERPop(q);
        }
        return out;
    }
    MBUFFER video;
    MBUFFER audio;
    MBUFFERSYS ring;
    KXTSDemuxContext demux;
};

// A program of H.264 and AAC as the writer writes it.
struct Written {
    std::vector<Packet> packets;
    std::vector<Bytes> videoFrames;
    std::vector<Bytes> audioFrames;
};

Written writeProgram(int videoFrames, int32_t mask = 3) {
    Written w;
    tsfix::TsWriterRig rig(mask, 0x1B, 0x0F);
    kx_ts_mux_set_header_flag(0, 1, 0, &rig.mux);  // frames as they are: no delimiter, no sets
    for (int i = 0; i < videoFrames; ++i) {
        Bytes frame = {0, 0, 0, 1, static_cast<uint8_t>(i == 0 ? 0x65 : 0x41)};
        frame.resize(static_cast<size_t>(300 + 97 * i), static_cast<uint8_t>(i));
        const int64_t t = 9000 + 3600 * i;
        rig.pushVideo(frame, t, t, i == 0 ? tsfix::kKey : 0);
        if (i + 1 < videoFrames) {
            w.videoFrames.push_back(frame);
        }
    }
    for (int i = 0; (mask & 1) && i < videoFrames * 2; ++i) {
        const Bytes frame = tsfix::adtsFrame(100 + i);
        rig.pushAudio(frame, 9000 + 1800 * i);
        if (i + 1 < videoFrames * 2) {
            w.audioFrames.push_back(frame);
        }
    }
    w.packets = rig.run();
    return w;
}

int pid(const Packet& p) {
    return ((p[1] & 0x1F) << 8) | p[2];
}

std::vector<Frame> media(const std::vector<Frame>& frames) {
    std::vector<Frame> out;
    for (const Frame& f : frames) {
        if (MBUFFERFrameGetType(&f.info) == 0 && !f.bytes.empty()) {
            out.push_back(f);
        }
    }
    return out;
}

// Writer output reads back with the same frames and times, codec frames first and the marker
// time on the key frame.
TEST(KxTsDemux, RoundTrip) {
    const Written w = writeProgram(12);
    ReaderRig r;
    kx_ts_demux_set_key_detection(1, &r.demux);
    r.read(w.packets);
    const std::vector<Frame> v = ReaderRig::drain(&r.video);
    const std::vector<Frame> a = ReaderRig::drain(&r.audio);
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(MBUFFERFrameGetType(&v[0].info), 2u);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&v[0].info), 100);
    EXPECT_EQ(MBUFFERFrameGetType(&a[0].info), 2u);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&a[0].info), 200);
    const std::vector<Frame> vm = media(v);
    const std::vector<Frame> am = media(a);
    ASSERT_EQ(vm.size(), w.videoFrames.size());
    for (size_t i = 0; i < vm.size(); ++i) {
        EXPECT_EQ(vm[i].bytes, w.videoFrames[i]) << i;
        EXPECT_EQ(vm[i].info.timestamp, 9000 + 3600 * static_cast<int64_t>(i)) << i;
        EXPECT_EQ(MBUFFERFrameGetBit28(&vm[i].info), i == 0 ? 1 : 0) << i;
    }
    EXPECT_EQ(MBUFFERFrameGetBit25(&vm[0].info), 1);
    EXPECT_EQ(vm[0].info.extra, 9000 * 1000 / 90000);
    EXPECT_EQ(kx_ts_demux_get_marker_time(&r.demux), 100);
    ASSERT_EQ(am.size(), w.audioFrames.size());
    for (size_t i = 0; i < am.size(); ++i) {
        EXPECT_EQ(am[i].bytes, w.audioFrames[i]) << i;
        EXPECT_EQ(am[i].info.timestamp, 9000 + 1800 * static_cast<int64_t>(i)) << i;
    }
}

// A continuity jump inside a video PES gives one gap frame, then the PES after the next PUSI.
TEST(KxTsDemux, ContinuityGap) {
    Written w = writeProgram(6);
    // Drop the second packet of the third video PES.
    int pesSeen = 0;
    for (size_t i = 0; i < w.packets.size(); ++i) {
        const Packet& p = w.packets[i];
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid == 0x45 && (p[1] & 0x40) && ++pesSeen == 3) {
            ASSERT_EQ(((w.packets[i + 1][1] & 0x1F) << 8) | w.packets[i + 1][2], 0x45);
            w.packets.erase(w.packets.begin() + static_cast<long>(i) + 1);
            break;
        }
    }
    ReaderRig r;
    r.read(w.packets);
    const std::vector<Frame> v = ReaderRig::drain(&r.video);
    int gaps = 0;
    std::vector<Bytes> got;
    for (const Frame& f : v) {
        if (MBUFFERFrameGetType(&f.info) == 2 && MBUFFERFrameGetBit22(&f.info)) {
            ++gaps;
        } else if (MBUFFERFrameGetType(&f.info) == 0 && !f.bytes.empty()) {
            got.push_back(f.bytes);
        }
    }
    EXPECT_EQ(gaps, 1);
    const std::vector<Bytes> expected = {w.videoFrames[0], w.videoFrames[1], w.videoFrames[3],
                                         w.videoFrames[4]};
    EXPECT_EQ(got, expected);
}

// A PAT without the program frees its slot and returns 3.
TEST(KxTsDemux, PatDropsProgram) {
    const Written w = writeProgram(3);
    ReaderRig r;
    r.read(w.packets);
    const int32_t slot = kx_ts_demux_find_slot(1, &r.demux);
    ASSERT_GE(slot, 0);
    Packet pat;
    pat.fill(0xFF);
    const uint8_t head[] = {0x47, 0x40, 0x00, 0x11, 0x00, 0x00, 0xB0, 0x0D, 0xD4,
                            0x9F, 0xDF, 0x00, 0x00, 0x00, 0x02, 0xE0, 0x46};
    std::memcpy(pat.data(), head, sizeof head);
    const uint32_t crc = kx_mpeg_crc32(pat.data() + 5, 12);
    for (int i = 0; i < 4; ++i) {
        pat[17 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    MBUFFERSYSBufferWrite(pat.data(), 188, &r.ring);
    EXPECT_EQ(kx_ts_demux_read_packet(&r.demux), 3);
    EXPECT_EQ(r.demux.slotChanges[1][slot], 1);
    EXPECT_EQ(r.demux.slots[slot].inUse, 0);
    EXPECT_EQ(kx_ts_demux_find_slot(1, &r.demux), -1);
}

// A null packet with table id 0xF2 makes the next step the default duration.
TEST(KxTsDemux, TimelineBreakUsesDefaultDuration) {
    Written w = writeProgram(6, 2);  // video only: the running time is the video's
    Packet breakPacket;
    kx_ts_write_private_packet(breakPacket.data(), 0xF2);
    // Before the fourth video PES.
    int pesSeen = 0;
    for (size_t i = 0; i < w.packets.size(); ++i) {
        const Packet& p = w.packets[i];
        if ((((p[1] & 0x1F) << 8) | p[2]) == 0x45 && (p[1] & 0x40) && ++pesSeen == 4) {
            w.packets.insert(w.packets.begin() + static_cast<long>(i), breakPacket);
            break;
        }
    }
    ReaderRig r;
    kx_ts_demux_set_default_duration(100, &r.demux);  // 9000 ticks
    r.read(w.packets);
    const std::vector<Frame> vm = media(ReaderRig::drain(&r.video));
    ASSERT_EQ(vm.size(), 5u);
    // The first step is the default one too (no previous time), then the stream's own steps.
    EXPECT_EQ(vm[0].info.timestamp, 9000 + 9000);
    EXPECT_EQ(vm[2].info.timestamp, 9000 + 9000 + 7200);
    EXPECT_EQ(vm[3].info.timestamp, vm[2].info.timestamp + 9000);
    EXPECT_EQ(vm[4].info.timestamp, vm[3].info.timestamp + 3600);
}

// The file helpers: PTS span of the first stream rounded up to seconds, first marker time.
TEST(KxTsDemux, FileHelpers) {
    const Written w = writeProgram(80);  // video 9000 .. 9000 + 78 x 3600; audio first in PMT
    const std::string path = testenv::makeTempDir("tsfile") + "/f.ts";
    FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    for (const Packet& p : w.packets) {
        std::fwrite(p.data(), 1, 188, f);
    }
    // Audio is the first elementary stream: 9000 .. 9000 + 157 x 1800 (last written PES).
    int64_t lastAudio = -1;
    for (const Packet& p : w.packets) {
        if ((((p[1] & 0x1F) << 8) | p[2]) == 0x44 && (p[1] & 0x40)) {
            const int o = (p[3] & 0x20) ? 5 + p[4] : 4;
            lastAudio = static_cast<int64_t>(tsfix::readTimestamp(p.data() + o + 9));
        }
    }
    EXPECT_EQ(kx_ts_read_duration(f), (lastAudio - 9000 + 89999) / 90000);
    int64_t ms = 0;
    EXPECT_EQ(kx_ts_read_first_marker_time(f, &ms), 0);
    EXPECT_EQ(ms, 100);
    EXPECT_EQ(kx_ts_read_private_value(f), 100);
    std::fclose(f);
}

}  // namespace

namespace {

// Two downloads cut from one recording with an overlap splice back to the original bytes, from
// either side of the overlap.
TEST(KxTsDemux, SpliceOverlappingDownloads) {
    const Written w = writeProgram(40);
    Bytes whole;
    for (const Packet& p : w.packets) {
        whole.insert(whole.end(), p.begin(), p.end());
    }
    const size_t total = w.packets.size();
    ASSERT_GT(total, 60u);
    const struct {
        size_t oldEnd, newStart;
    } cases[] = {
        {40, 25},
        {total - 5, 30},
        {33, 29},                 // a few packets in common
        {total - 3, total - 12},  // the old data longer than the new
        {total, total - 10},      // the new data wholly inside the old
    };
    for (const auto& c : cases) {
        MBUFFERSYS oldRing;
        MBUFFERSYS newRing;
        MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(whole.size()) + 1, &oldRing);
        MBUFFERSYSBufferInit(nullptr, 0, 0, static_cast<int32_t>(whole.size()) + 1, &newRing);
        MBUFFERSYSBufferWrite(whole.data(), static_cast<int32_t>(c.oldEnd * 188), &oldRing);
        MBUFFERSYSBufferWrite(whole.data() + c.newStart * 188,
                              static_cast<int32_t>((total - c.newStart) * 188), &newRing);
        int32_t oldCount = 0;
        int32_t newCount = 0;
        ASSERT_EQ(kx_ts_find_overlap(&oldRing, &newRing, &oldCount, &newCount), 0) << c.oldEnd;
        ASSERT_EQ(kx_ts_splice(oldCount, newCount, &oldRing, &newRing), 0);
        Bytes joined(static_cast<size_t>(MBUFFERSYSBufferDataSize(&oldRing)));
        MBUFFERSYSBufferPeek(joined.data(), static_cast<int32_t>(joined.size()), &oldRing);
        EXPECT_EQ(joined, whole) << c.oldEnd << " " << c.newStart;
        MBUFFERSYSBufferReset(1, &oldRing);
        MBUFFERSYSBufferReset(1, &newRing);
    }
    // No common bytes: no overlap.
    MBUFFERSYS a;
    MBUFFERSYS b;
    MBUFFERSYSBufferInit(nullptr, 0, 0, 188 * 20, &a);
    MBUFFERSYSBufferInit(nullptr, 0, 0, 188 * 20, &b);
    MBUFFERSYSBufferWrite(whole.data(), 188 * 10, &a);
    MBUFFERSYSBufferWrite(whole.data() + 188 * 50, 188 * 10, &b);
    int32_t oc = 0;
    int32_t nc = 0;
    EXPECT_EQ(kx_ts_find_overlap(&a, &b, &oc, &nc), -1);
    MBUFFERSYSBufferReset(1, &a);
    MBUFFERSYSBufferReset(1, &b);
}

// The private information packet at the head of a file.
TEST(KxTsDemux, PrivateInfoPacket) {
    const std::string path = testenv::makeTempDir("tsinfo") + "/i.ts";
    Packet p;
    kx_ts_write_private_packet(p.data(), 0xF1);
    const uint8_t values[20] = {0, 0,    0,    0, 0, 0, 0x30, 0x39, 0, 0,
                                1, 0x86, 0xA0, 0, 0, 0, 0x07, 0,    0, 0x10};
    std::memcpy(p.data() + 5, values, sizeof values);
    FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(p.data(), 1, 188, f);
    EXPECT_EQ(kx_ts_read_private_info(f), 12345);
    int64_t a = 0;
    int64_t b = 0;
    int32_t c = 0;
    ASSERT_EQ(kx_ts_read_private_info3(f, &a, &b, &c), 0);
    EXPECT_EQ(a, 12345);
    EXPECT_EQ(b, int64_t{0x00000186A0000000});
    EXPECT_EQ(c, 0x07000010);
    std::fclose(f);
    const Written w = writeProgram(3);
    f = std::fopen(path.c_str(), "w+b");
    std::fwrite(w.packets[0].data(), 1, 188, f);
    EXPECT_EQ(kx_ts_read_private_info(f), 0);
    EXPECT_EQ(kx_ts_read_private_info2(f, &a, &b), -1);
    std::fclose(f);
}

// The value of the first marker packet: only a null-PID packet with byte 4 = 0x01 counts, the
// value sits after two skipped bytes, a later marker does not replace it; 0 when none.
TEST(KxTsDemux, PrivateValue) {
    const std::string path = testenv::makeTempDir("tsvalue") + "/v.ts";
    // One packet: the null PID (or PID 0x100 for "other"), table id, value at bytes 7-14.
    auto packet = [](uint8_t table, uint8_t valueLow, bool nullPid) {
        Packet p;
        kx_ts_write_private_packet(p.data(), table);
        if (!nullPid) {
            p[1] = static_cast<uint8_t>((p[1] & 0xE0) | 0x01);
            p[2] = 0x00;
        }
        p[5] = 0xEE;  // the skipped bytes
        p[6] = 0xEE;
        for (int i = 7; i < 15; ++i) {
            p[i] = 0;
        }
        p[13] = 0x01;
        p[14] = valueLow;
        return p;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        int64_t expected;
    };
    const Case cases[] = {
        {"marker only", {packet(0x01, 0x02, true)}, 0x0102},
        {"after the info packet", {packet(0xF1, 0x09, true), packet(0x01, 0x03, true)}, 0x0103},
        {"first of two markers", {packet(0x01, 0x04, true), packet(0x01, 0x05, true)}, 0x0104},
        {"other table id", {packet(0x02, 0x06, true), packet(0xF1, 0x07, true)}, 0},
        {"not the null PID", {packet(0x01, 0x08, false)}, 0},
        {"empty file", {}, 0},
    };
    for (const Case& c : cases) {
        FILE* f = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        for (const Packet& p : c.packets) {
            std::fwrite(p.data(), 1, 188, f);
        }
        std::fwrite("\x47\x1F", 1, 2, f);  // a cut packet at the end is no packet
        EXPECT_EQ(kx_ts_read_private_value(f), c.expected) << c.name;
        std::fclose(f);
    }
    EXPECT_EQ(kx_ts_read_private_value(nullptr), 0);
}

// Rebasing moves every stream's first PTS to 90 000 and keeps the steps; off, the times are the
// written ones.
TEST(KxTsDemux, Rebase) {
    const Written w = writeProgram(8);
    for (int32_t rebase : {0, 1}) {
        SCOPED_TRACE(rebase);
        ReaderRig r;
        kx_ts_demux_set_rebase(rebase, &r.demux);
        r.read(w.packets);
        const std::vector<Frame> vm = media(ReaderRig::drain(&r.video));
        const std::vector<Frame> am = media(ReaderRig::drain(&r.audio));
        ASSERT_EQ(vm.size(), w.videoFrames.size());
        ASSERT_EQ(am.size(), w.audioFrames.size());
        const int64_t first = rebase ? 90000 : 9000;
        for (size_t i = 0; i < vm.size(); ++i) {
            EXPECT_EQ(vm[i].info.timestamp, first + 3600 * static_cast<int64_t>(i)) << i;
        }
        for (size_t i = 0; i < am.size(); ++i) {
            EXPECT_EQ(am[i].info.timestamp, first + 1800 * static_cast<int64_t>(i)) << i;
        }
    }
}

// WAV mode: A-law at 16 kHz is written as type 0x92 with a WAV header in every frame; the reader
// gives codec 220 and the frames with their header, whose data size is the frame's.
TEST(KxTsDemux, WavModeReadsBack) {
    tsfix::TsWriterRig rig(3, 0x1B, 0x90);
    kx_ts_mux_set_header_flag(0, 1, 0, &rig.mux);
    const KXTSMuxAudioInfo info{16000, 1, 8, 210};
    ASSERT_EQ(kx_ts_mux_set_audio_info(&info, 0, &rig.mux), 0);
    for (int i = 0; i < 4; ++i) {
        Bytes frame = {0, 0, 0, 1, static_cast<uint8_t>(i == 0 ? 0x65 : 0x41)};
        frame.resize(200, static_cast<uint8_t>(i));
        rig.pushVideo(frame, 9000 + 3600 * i, -1, i == 0 ? tsfix::kKey : 0);
    }
    std::vector<Bytes> audio;
    for (int i = 0; i < 6; ++i) {
        audio.push_back(Bytes(static_cast<size_t>(320 + 10 * i), static_cast<uint8_t>(0xA0 + i)));
        rig.pushAudio(audio.back(), 9000 + 1800 * i);
    }
    const std::vector<Packet> packets = rig.run();
    ReaderRig r;
    r.read(packets);
    const std::vector<Frame> a = ReaderRig::drain(&r.audio);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(MBUFFERFrameGetType(&a[0].info), 2u);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&a[0].info), 220);
    EXPECT_EQ(kx_ts_demux_slot_audio_type(kx_ts_demux_find_slot(1, &r.demux), &r.demux), 0x92);
    const std::vector<Frame> am = media(a);
    ASSERT_EQ(am.size(), audio.size() - 1);  // the newest frame stays queued in the writer
    for (size_t i = 0; i < am.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& f = am[i].bytes;
        ASSERT_EQ(f.size(), 44 + audio[i].size());
        EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(f.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(f[20] | (f[21] << 8), 6);               // A-law format tag
        EXPECT_EQ(f[24] | (f[25] << 8), 16000 & 0xFFFF);  // sample rate, low half
        EXPECT_EQ(std::memcmp(f.data() + 36, "data", 4), 0);
        EXPECT_EQ(static_cast<size_t>(f[40] | (f[41] << 8)), audio[i].size());
        EXPECT_EQ(Bytes(f.begin() + 44, f.end()), audio[i]);
        EXPECT_EQ(am[i].info.timestamp, 9000 + 1800 * static_cast<int64_t>(i));
    }
}

// A program dropped by one PAT and listed again by the next starts afresh: it lost its slot, so
// its PES state (here the rebase base and the running time) is reset, and the PMT that follows
// gives it a new slot.
TEST(KxTsDemux, RelistedProgramStartsAfresh) {
    Written w = writeProgram(7, 2);
    Packet empty;
    empty.fill(0xFF);
    const uint8_t head[] = {0x47, 0x40, 0x00, 0x1E, 0x00, 0x00, 0xB0,
                            0x09, 0xD4, 0x9F, 0xDF, 0x00, 0x00};
    std::memcpy(empty.data(), head, sizeof head);
    const uint32_t crc = kx_mpeg_crc32(empty.data() + 5, 8);
    for (int i = 0; i < 4; ++i) {
        empty[13 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    }
    Packet pat{};
    Packet pmt{};
    for (const Packet& p : w.packets) {
        const int id = pid(p);
        if (id == 0 && pat[0] == 0) {
            pat = p;
        } else if (id == 0x42 && pmt[0] == 0) {
            pmt = p;
        }
    }
    ASSERT_EQ(pat[0], 0x47);
    ASSERT_EQ(pmt[0], 0x47);
    int pesSeen = 0;
    for (size_t i = 0; i < w.packets.size(); ++i) {
        const Packet& p = w.packets[i];
        if (pid(p) == 0x45 && (p[1] & 0x40) && ++pesSeen == 4) {
            w.packets.insert(w.packets.begin() + static_cast<long>(i), {empty, pat, pmt});
            break;
        }
    }
    ASSERT_EQ(pesSeen, 4);
    ReaderRig r;
    kx_ts_demux_set_rebase(1, &r.demux);
    r.read(w.packets);
    EXPECT_GE(kx_ts_demux_find_slot(1, &r.demux), 0);
    const std::vector<Frame> vm = media(ReaderRig::drain(&r.video));
    ASSERT_EQ(vm.size(), w.videoFrames.size());
    const int64_t expected[] = {90000, 93600, 97200, 90000, 93600, 97200};
    for (size_t i = 0; i < vm.size(); ++i) {
        EXPECT_EQ(vm[i].info.timestamp, expected[i]) << i;
        EXPECT_EQ(vm[i].bytes, w.videoFrames[i]) << i;
    }
}

}  // namespace
