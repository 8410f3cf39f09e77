#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/rtp/kxrtpexecutor.h"
#include "net/rtp/kxrtprecvsession.h"
#include "platform/clock.h"
#include "rtp_test_packets.h"
#include "rtp_test_ring.h"
#include "rtp_test_session.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "util/net/kxtcpclient.h"
#include "util/net/net_test_util.h"

namespace {

using rtptest::Bytes;
using rtptest::concat;
using rtptest::Frame;
using rtptest::Ring;
using rtptest::rtpPacket;
using rtptest::withStartCode;

const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0xAB};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x03};
const Bytes kIdrLong = {0x65, 0x88, 0x84, 0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// FU-A fragments of one NAL unit, `pieces` of them.
std::vector<Bytes> fuA(const Bytes& nal, size_t pieces) {
    std::vector<Bytes> out;
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | 28);
    const size_t body = nal.size() - 1;
    const size_t step = (body + pieces - 1) / pieces;
    for (size_t i = 0, at = 1; at < nal.size(); ++i, at += step) {
        const bool first = i == 0;
        const bool last = at + step >= nal.size();
        const uint8_t header =
            static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1F));
        Bytes p = {indicator, header};
        p.insert(p.end(), nal.begin() + static_cast<long>(at),
                 nal.begin() + static_cast<long>(std::min(nal.size(), at + step)));
        out.push_back(p);
    }
    return out;
}

// Frames of the ring whose media type is 0 or 1 (marker frames left out), bytes only.
std::vector<Bytes> dataFrames(const std::vector<Frame>& frames) {
    std::vector<Bytes> out;
    for (const Frame& f : frames) {
        if (MBUFFERFrameGetType(&f.info) != 2) {
            out.push_back(f.data);
        }
    }
    return out;
}

// A UDP video session, its executor thread and a server track sending to it on loopback: a
// key frame in fragments and a single-NAL slice arrive in the ring as frames.
TEST(RtpRecvSessionUdp, LoopbackThroughExecutorThread) {
    RTPRECVSESSION session;
    ASSERT_EQ(session.Create(0, kRtpRecvMaskVideo), 0);
    session.SetCodecs(-1, kRtpCodecH264, rtptest::makeSdp());
    int32_t ports[4];
    session.GetLocalPorts(&ports[0], &ports[1], &ports[2], &ports[3]);
    EXPECT_EQ(ports[0], -1);
    EXPECT_EQ(ports[1], -1);
    ASSERT_GT(ports[2], 0);
    ASSERT_GT(ports[3], 0);
    rtptest::UdpServerTrack server;
    server.target(ports[2], ports[3]);
    ASSERT_EQ(
        session.SetPeers("127.0.0.1", kRtpRecvMaskVideo, 0, 0, server.rtpPort(), server.rtcpPort()),
        0);
    // The punch packets reach the server's sockets: 10 zero bytes each.
    ASSERT_TRUE(testenv::eventually([&] {
        uint8_t b[64];
        return server.rtp.Recv(b, sizeof(b)) == 10;
    }));
    session.SetBaseTimestamps(0, 0, 0, 0);
    Ring ring;
    session.SetFrameRings(nullptr, ring.get());
    EXPECT_EQ(ring.get()->mark, kRtpCodecH264);
    EXPECT_EQ(MBUFFERGetTimeBase(ring.get()), 90000);

    RTPEXECUTOR executor(1);
    ASSERT_EQ(executor.AddSession(&session), 0);
    ASSERT_EQ(executor.Start(), 0);
    uint16_t seq = 1000;
    server.send(rtpPacket(seq++, 9000, kSps));
    server.send(rtpPacket(seq++, 9000, kPps));
    for (const Bytes& fragment : fuA(kIdr, 3)) {
        server.send(rtpPacket(seq++, 9000, fragment));
    }
    server.send(rtpPacket(seq++, 12000, kSlice));
    server.send(rtpPacket(seq++, 15000, kSlice));
    const bool arrived = testenv::eventually([&] { return MBUFFERCount(ring.get()) >= 5; });
    executor.Stop();
    executor.Join();
    EXPECT_EQ(executor.RemoveSession(&session), 0);
    EXPECT_EQ(executor.RemoveSession(&session), -1);
    ASSERT_TRUE(arrived);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].data, withStartCode(kSps));
    EXPECT_EQ(frames[1].data, withStartCode(kPps));
    EXPECT_EQ(frames[2].data, withStartCode(kIdr));
    EXPECT_EQ(MBUFFERFrameGetBit28(&frames[2].info), 1);
    EXPECT_EQ(frames[3].data, withStartCode(kSlice));
    // Directly written frames carry timestamps relative to the track's first packet.
    EXPECT_EQ(frames[3].info.timestamp, 3000);
    EXPECT_GT(session.GetReceivedBytes(), 0u);
    EXPECT_EQ(session.GetStatus(), 0);
}

// RTP packet with the header extension of our devices carrying the recording time (profile
// 0x0001, microseconds).
Bytes withUtc(uint16_t sequence, uint32_t timestamp, const Bytes& payload, int64_t utcSecond) {
    Bytes p = rtpPacket(sequence, timestamp, payload);
    p[0] |= 0x10;
    const uint64_t us = static_cast<uint64_t>(utcSecond) * 1000000u;
    Bytes ext = {0x00, 0x01, 0x00, 0x02};
    for (int shift = 56; shift >= 0; shift -= 8) {
        ext.push_back(static_cast<uint8_t>(us >> shift));
    }
    p.insert(p.begin() + 12, ext.begin(), ext.end());
    return p;
}

std::atomic<int64_t> gNow{1000000};
int64_t fakeNow() {
    return gNow.load();
}

// A receive session over UDP (packets handed to the track as if its socket had received them)
// or TCP (interleaved packets), its two rings, and a clock the test steps by hand.
class RecvSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 1000000;
        platform::setMonotonicClockSource(fakeNow);
    }
    void TearDown() override {
        session.reset();
        platform::setMonotonicClockSource(nullptr);
    }
    void advance(int64_t ms) { gNow += ms; }

    void make(int32_t tcp, int32_t mask, int32_t audioCodec = kRtpCodecG711A,
              int32_t videoCodec = kRtpCodecH264) {
        overTcp = tcp;
        session = std::make_unique<RTPRECVSESSION>();
        ASSERT_EQ(session->Create(tcp, mask), 0);
        session->SetCodecs(audioCodec, videoCodec, rtptest::makeSdp());
        session->SetFrameRings((mask & 1) ? audio.get() : nullptr,
                               (mask & 2) ? video.get() : nullptr);
        // The audio header frame and what an earlier case left are not what a case looks at.
        audio.drain();
        video.drain();
    }
    int send(int32_t track, const Bytes& packet) {
        if (!overTcp) {
            return rtptest::injectUdp(session.get(), track, packet);
        }
        held = packet;
        EXPECT_EQ(session->AttachRtp(track, held.data(), static_cast<int32_t>(held.size())), 0);
        return session->ProcessPacket(track);
    }
    int sendVideo(const Bytes& packet) { return send(kRtpRecvTrackVideo, packet); }
    int sendAudio(const Bytes& packet) { return send(kRtpRecvTrackAudio, packet); }

    std::unique_ptr<RTPRECVSESSION> session;
    int32_t overTcp = 0;
    Ring audio;
    Ring video;
    Bytes held;
};

// After a seek to T, packets recorded far from T are dropped during the grace period; the
// parameter sets seen meanwhile are written before the first frame that ends the wait.
TEST_F(RecvSessionTest, SeekWaitKeepsParameterSetsBeforeTheFirstFrame) {
    constexpr int64_t T = 1700000000;
    struct Case {
        const char* name;
        int64_t utcOffset;  // of the IDR sent during the grace period
        bool endsAtOnce;    // that IDR ends the wait
    };
    const Case cases[] = {
        {"T - 5 lies within 12 s: the wait ends at once", -5, true},
        {"T + 12 is the edge of the window", 12, true},
        {"T + 20 is dropped until the grace period is over", 20, false},
        {"T - 13 is dropped until the grace period is over", -13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(0, kRtpRecvMaskVideo);
        session->Seek(T);
        EXPECT_EQ(session->GetSeekTarget(), T);
        EXPECT_EQ(sendVideo(rtpPacket(1, 1000, kSps)), -1);
        EXPECT_EQ(sendVideo(rtpPacket(2, 1000, kPps)), -1);
        const int first = sendVideo(withUtc(3, 1000, kIdr, T + c.utcOffset));
        if (c.endsAtOnce) {
            EXPECT_EQ(first, 0);
        } else {
            EXPECT_EQ(first, -1);
            EXPECT_EQ(MBUFFERCount(video.get()), 0);
            advance(2999);
            EXPECT_EQ(sendVideo(withUtc(4, 4000, kIdr, T + c.utcOffset)), -1);
            advance(2);
            // Past the grace period a packet without a time still waits...
            EXPECT_EQ(sendVideo(rtpPacket(5, 7000, kSlice)), -1);
            EXPECT_EQ(MBUFFERCount(video.get()), 0);
            // ...and the first one with any time ends the wait.
            EXPECT_EQ(sendVideo(withUtc(6, 7000, kIdr, T + c.utcOffset)), 0);
        }
        EXPECT_EQ(session->GetSeekTarget(), -1);
        const auto frames = video.drain();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].data, withStartCode(kSps));
        EXPECT_EQ(MBUFFERFrameGetType(&frames[0].info), 1u);
        EXPECT_EQ(frames[1].data, withStartCode(kPps));
        EXPECT_EQ(MBUFFERFrameGetType(&frames[1].info), 1u);
        EXPECT_EQ(frames[2].data, withStartCode(kIdr));
        EXPECT_EQ(MBUFFERFrameGetBit28(&frames[2].info), 1);
        EXPECT_EQ(MBUFFERFrameGetExtra64(&frames[2].info), (T + c.utcOffset) * 1000);
        // The frame after the seek starts the relative time again.
        EXPECT_EQ(frames[2].info.timestamp, 0);
    }
}

// On TCP a video packet numbered last + 3 inserts the sequence-gap marker and the track drops
// packets until the next start fragment; last + 1 inserts nothing.
TEST_F(RecvSessionTest, TcpSequenceGapMarker) {
    struct Case {
        const char* name;
        uint16_t gapSequence;
        bool marker;
    };
    const Case cases[] = {{"last + 3", 15, true}, {"last + 1", 13, false}};
    const auto fragments = fuA(kIdrLong, 4);
    ASSERT_EQ(fragments.size(), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(1, kRtpRecvMaskVideo);
        const int dropped = c.marker ? -1 : 0;
        EXPECT_EQ(sendVideo(rtpPacket(10, 900, kSps)), 0);
        EXPECT_EQ(sendVideo(rtpPacket(11, 900, fragments[0])), 0);
        EXPECT_EQ(sendVideo(rtpPacket(12, 900, fragments[1])), 0);
        EXPECT_EQ(sendVideo(rtpPacket(c.gapSequence, 900, fragments[2])), dropped);
        EXPECT_EQ(sendVideo(rtpPacket(static_cast<uint16_t>(c.gapSequence + 1), 900, fragments[3])),
                  dropped);
        EXPECT_EQ(sendVideo(rtpPacket(static_cast<uint16_t>(c.gapSequence + 2), 4500, kSlice)), 0);
        const auto frames = video.drain();
        int markers = 0;
        bool idrWhole = false;
        for (const Frame& f : frames) {
            if (MBUFFERFrameGetType(&f.info) == 2 && MBUFFERFrameGetBit22(&f.info)) {
                ++markers;
                EXPECT_TRUE(f.data.empty());
            }
            idrWhole = idrWhole || f.data == withStartCode(kIdrLong);
        }
        EXPECT_EQ(markers, c.marker ? 1 : 0);
        // With the gap the broken unit is emptied; without it the unit is whole.
        EXPECT_EQ(idrWhole, !c.marker);
        const std::vector<Bytes> data = dataFrames(frames);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data.front(), withStartCode(kSps));
        EXPECT_EQ(data.back(), withStartCode(kSlice));
    }
}

// Over TCP the next packet has room while the ring holds no more frames than the limit and
// space for it: exactly when the packet would not be dropped. A ring that holds only the frame
// being written can free nothing, so dropping stays the only way there; UDP never waits.
TEST_F(RecvSessionTest, TcpRoomForTheNextPacketIsWhereItIsNotDropped) {
    make(1, kRtpRecvMaskVideo);
    uint16_t sequence = 1;
    uint32_t timestamp = 0;
    auto next = [&] { return rtpPacket(sequence++, timestamp += 3600, kSlice); };
    const int32_t length = static_cast<int32_t>(next().size());
    sequence = 1;
    timestamp = 0;
    for (int i = 0; i < 300 && MBUFFERCount(video.get()) <= 121; ++i) {
        ASSERT_TRUE(session->HasRoomFor(kRtpRecvTrackVideo, length)) << i;
        ASSERT_EQ(sendVideo(next()), 0) << i;
    }
    ASSERT_EQ(MBUFFERCount(video.get()), 122);
    EXPECT_FALSE(session->HasRoomFor(kRtpRecvTrackVideo, length));
    {
        testenv::LogCapture log;
        EXPECT_EQ(sendVideo(next()), -1);
        EXPECT_TRUE(log.contains("es buffer is full, drop the packet"));
    }
    MBUFFERPop(video.get());
    EXPECT_TRUE(session->HasRoomFor(kRtpRecvTrackVideo, length));
    EXPECT_TRUE(session->HasRoomFor(kRtpRecvTrackAudio, length)) << "a track without a ring";

    // A ring too small for the packet, holding nothing its reader could take.
    Ring small(64);
    RTPRECVSESSION tight;
    ASSERT_EQ(tight.Create(1, kRtpRecvMaskVideo), 0);
    tight.SetCodecs(kRtpCodecG711A, kRtpCodecH264, rtptest::makeSdp());
    tight.SetFrameRings(nullptr, small.get());
    small.drain();
    EXPECT_TRUE(tight.HasRoomFor(kRtpRecvTrackVideo, 200));

    make(0, kRtpRecvMaskVideo);
    EXPECT_TRUE(session->HasRoomFor(kRtpRecvTrackVideo, 1 << 30));
}

// Packets lost to a full buffer are counted per track and for the session, and the log names
// them once a second at most, each line with the running count: over TCP the frame ring that
// the reader does not empty, over UDP the reorder buffer, where frames wait for a full ring.
TEST_F(RecvSessionTest, DropsForAFullBufferAreCountedAndLoggedOncePerSecond) {
    struct Case {
        int32_t tcp;
        const char* line;
    };
    const Case cases[] = {
        {1, "session:1, es buffer is full, drop the packet"},
        {0, "session:1, reorder buffer is full, drop the oldest frame"},
    };
    // A non-key slice of 300 bytes, too large for the small ring, in two FU-A fragments.
    Bytes slice = kSlice;
    slice.resize(300, 0x5A);
    const std::vector<Bytes> halves = fuA(slice, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tcp);
        make(c.tcp, kRtpRecvMaskVideo);
        Ring small(256);
        uint16_t sequence = 1;
        uint32_t timestamp = 0;
        // Sends one whole frame; its packets' results, added.
        auto frame = [&] {
            timestamp += 3600;
            if (c.tcp) {
                return sendVideo(rtpPacket(sequence++, timestamp, kSlice));
            }
            const int first = sendVideo(rtpPacket(sequence++, timestamp, halves[0]));
            return first + sendVideo(rtpPacket(sequence++, timestamp, halves[1]));
        };
        // Fill: 122 frames in the ring over TCP; over UDP 63 frames held while the small ring
        // takes none.
        if (c.tcp) {
            for (int i = 0; i < 122; ++i) {
                ASSERT_EQ(frame(), 0) << i;
            }
        } else {
            session->SetFrameRings(nullptr, small.get());
            small.drain();
            for (int i = 0; i < 63; ++i) {
                ASSERT_EQ(frame(), 0) << i;
            }
            ASSERT_EQ(MBUFFERCount(small.get()), 0);
        }
        ASSERT_EQ(session->GetDroppedPackets(), 0u);
        // Each further frame loses one packet over TCP (itself) and two over UDP (the oldest
        // frame's).
        const uint64_t perFrame = c.tcp ? 1 : 2;
        testenv::LogCapture log;
        for (int i = 0; i < 5; ++i) {
            frame();
            advance(100);
        }
        EXPECT_EQ(session->GetDroppedPackets(), 5 * perFrame);
        EXPECT_EQ(session->GetTrack(kRtpRecvTrackVideo)->droppedPackets, 5 * perFrame);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        EXPECT_EQ(log.count("full buffer: "), 1u) << log.text();
        EXPECT_TRUE(log.contains("session:1, full buffer: " + std::to_string(perFrame) +
                                 " packets dropped in all, " + std::to_string(perFrame) +
                                 " since the last line"))
            << log.text();
        // A second later the next drop is logged again, with what the quiet second dropped.
        advance(600);
        frame();
        EXPECT_EQ(session->GetDroppedPackets(), 6 * perFrame);
        EXPECT_EQ(log.count(c.line), 2u) << log.text();
        EXPECT_TRUE(log.contains("session:1, full buffer: " + std::to_string(6 * perFrame) +
                                 " packets dropped in all, " + std::to_string(5 * perFrame) +
                                 " since the last line"))
            << log.text();
        // A new session starts counting again.
        make(c.tcp, kRtpRecvMaskVideo);
        EXPECT_EQ(session->GetDroppedPackets(), 0u);
    }
}

// Encoders that repeat the parameter sets in band may send them in front of every slice of a
// key picture: the picture's later slices stay in its frame with them, over TCP and over UDP,
// and the key picture reaches the decoder whole. The next picture opens a frame of its own.
TEST_F(RecvSessionTest, ParameterSetsBetweenSlicesStayInThePicture) {
    // A second slice of the key picture: first_mb_in_slice 1 (bits 010).
    const Bytes idrSecond = {0x65, 0x48, 0x84, 0x21};
    const Bytes sliceSecond = {0x41, 0x48, 0x02, 0x03};
    for (int32_t tcp : {1, 0}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        make(tcp, kRtpRecvMaskVideo);
        sendVideo(rtpPacket(1, 900, kSps));
        sendVideo(rtpPacket(2, 900, kPps));
        sendVideo(rtpPacket(3, 900, kIdr));
        sendVideo(rtpPacket(4, 900, kSps));
        sendVideo(rtpPacket(5, 900, kPps));
        sendVideo(rtpPacket(6, 900, idrSecond, 0x1234, true));
        sendVideo(rtpPacket(7, 4500, kSlice));
        sendVideo(rtpPacket(8, 4500, sliceSecond, 0x1234, true));
        // A third picture, so that UDP releases the second one.
        sendVideo(rtpPacket(9, 8100, kSlice, 0x1234, true));
        std::vector<Frame> frames = video.drain();
        std::vector<Frame> media;
        for (const Frame& f : frames) {
            if (MBUFFERFrameGetType(&f.info) != 2 && !f.data.empty()) {
                media.push_back(f);
            }
        }
        const Bytes key = concat({withStartCode(kIdr), withStartCode(kSps), withStartCode(kPps),
                                  withStartCode(idrSecond)});
        const Bytes second = concat({withStartCode(kSlice), withStartCode(sliceSecond)});
        int keyFrames = 0;
        bool secondWhole = false;
        for (const Frame& f : media) {
            if (f.data == key) {
                ++keyFrames;
                EXPECT_EQ(MBUFFERFrameGetBit28(&f.info), 1);
                EXPECT_EQ(MBUFFERFrameGetType(&f.info), 0u);
            }
            secondWhole = secondWhole || f.data == second;
            // No parameter-set frame carries a slice off.
            if (!f.data.empty() && (f.data[4] & 0x1F) >= 7) {
                EXPECT_TRUE(f.data == withStartCode(kSps) || f.data == withStartCode(kPps))
                    << f.data.size() << " bytes";
            }
        }
        EXPECT_EQ(keyFrames, 1);
        EXPECT_TRUE(secondWhole);
    }
    // After the marker that ends a picture, parameter sets with its timestamp still open frames
    // of their own (TCP, where packets are written as they come).
    make(1, kRtpRecvMaskVideo);
    sendVideo(rtpPacket(1, 900, kIdr, 0x1234, true));
    sendVideo(rtpPacket(2, 900, kSps));
    sendVideo(rtpPacket(3, 900, kPps));
    sendVideo(rtpPacket(4, 4500, kIdr, 0x1234, true));
    const std::vector<Bytes> data = dataFrames(video.drain());
    const std::vector<Bytes> expected = {withStartCode(kIdr), withStartCode(kSps),
                                         withStartCode(kPps), withStartCode(kIdr)};
    EXPECT_EQ(data, expected);
}

// A relative timestamp jump of more than 10 s on a 90 kHz track inserts the timestamp-jump
// marker (bit 26) and clears the UTC reference; 9 s and exactly 10 s do not.
TEST_F(RecvSessionTest, TimestampJumpMarker) {
    struct Case {
        const char* name;
        uint32_t jumpTicks;
        bool marker;
    };
    const Case cases[] = {
        {"11 s", 11 * 90000, true},
        {"9 s", 9 * 90000, false},
        {"exactly 10 s", 10 * 90000, false},
        {"10 s and one tick", 10 * 90000 + 1, true},
    };
    for (int32_t tcp = 0; tcp < 2; ++tcp) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tcp ? " TCP" : " UDP"));
            make(tcp, kRtpRecvMaskVideo);
            const uint32_t base = 0x7FFFFF00;  // the relative clock hides the wrap
            sendVideo(withUtc(1, base, kIdr, 1700000000));
            sendVideo(rtpPacket(2, base + 3000, kSlice));
            EXPECT_EQ(session->GetCurrentUtc(), 1700000000);
            sendVideo(rtpPacket(3, base + 3000 + c.jumpTicks, kSlice));
            const auto frames = video.drain();
            int markers = 0;
            for (const Frame& f : frames) {
                if (MBUFFERFrameGetType(&f.info) == 2 && MBUFFERFrameGetBit26(&f.info)) {
                    ++markers;
                }
            }
            EXPECT_EQ(markers, c.marker ? 1 : 0);
            const int64_t utc =
                c.marker ? int64_t{-1} : 1700000000 + (3000 + int64_t{c.jumpTicks}) / 90000;
            EXPECT_EQ(session->GetCurrentUtc(), utc);
            EXPECT_EQ(dataFrames(frames).size(), 3u);
        }
    }
}

// A recording's playback over TCP as a server sends it faster than real time: 10 s of H.265
// (parameter sets and a fragmented key picture each second, single-packet pictures between)
// and G.711 sound, every packet tagged with its recording second, read by a player that takes
// the frames after each receive of the connection's buffer. Nothing is dropped, and every
// picture carries its recording time, so the window's time moves with its picture.
TEST_F(RecvSessionTest, H265PlaybackBurstOverTcpKeepsEveryPacketAndItsTime) {
    make(1, kRtpRecvMaskAudio | kRtpRecvMaskVideo, kRtpCodecG711A, kRtpCodecH265);
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF};
    const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60};
    const Bytes pps = {0x44, 0x01, 0xC1, 0x72};
    Bytes idr = {0x26, 0x01, 0xAF};  // IDR_W_RADL, first slice of its picture
    idr.resize(3000, 0x5A);
    Bytes trail = {0x02, 0x01, 0xD0};  // TRAIL_R, first slice of its picture
    trail.resize(900, 0x3C);
    const Bytes sound(160, 0xD5);
    // H.265 fragmentation units of a NAL unit, about 1400 bytes each.
    auto fragments = [](const Bytes& nal) {
        std::vector<Bytes> out;
        const uint8_t type = static_cast<uint8_t>((nal[0] >> 1) & 0x3F);
        for (size_t at = 2; at < nal.size(); at += 1400) {
            const bool first = at == 2;
            const bool last = at + 1400 >= nal.size();
            Bytes p = {static_cast<uint8_t>((49 << 1) | (nal[0] & 0x81)), nal[1],
                       static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type)};
            p.insert(p.end(), nal.begin() + static_cast<long>(at),
                     nal.begin() + static_cast<long>(std::min(nal.size(), at + 1400)));
            out.push_back(p);
        }
        return out;
    };
    constexpr int64_t kFirstSecond = 1700040000;
    constexpr int kSeconds = 10;
    constexpr int kPictures = 25;  // a second
    constexpr int kSounds = 50;    // 20 ms each
    struct Packet {
        int32_t track;
        Bytes bytes;
    };
    std::vector<Packet> stream;
    uint16_t videoSequence = 100;
    uint16_t audioSequence = 7000;
    for (int second = 0; second < kSeconds; ++second) {
        const int64_t utc = kFirstSecond + second;
        for (int picture = 0; picture < kPictures; ++picture) {
            const uint32_t ts = static_cast<uint32_t>((second * kPictures + picture) * 3600);
            std::vector<Bytes> payloads;
            if (picture == 0) {
                payloads = {vps, sps, pps};
                for (const Bytes& f : fragments(idr)) {
                    payloads.push_back(f);
                }
            } else {
                payloads = {trail};
            }
            for (size_t k = 0; k < payloads.size(); ++k) {
                Bytes packet = withUtc(videoSequence++, ts, payloads[k], utc);
                if (k + 1 == payloads.size()) {
                    packet[1] |= 0x80;  // the marker ends the picture
                }
                stream.push_back({kRtpRecvTrackVideo, packet});
            }
            for (int n = 0; n < kSounds / kPictures; ++n) {
                const int index = (second * kPictures + picture) * (kSounds / kPictures) + n;
                Bytes packet =
                    withUtc(audioSequence++, static_cast<uint32_t>(index * 160), sound, utc);
                packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | 8);
                stream.push_back({kRtpRecvTrackAudio, packet});
            }
        }
    }
    testenv::LogCapture log;
    // The player takes its frames after each receive: a full receive buffer of the connection
    // (64 KiB) at most between two takes.
    constexpr size_t kReceiveBytes = 65539;
    std::vector<Frame> pictures;
    std::vector<Frame> sounds;
    auto take = [&] {
        for (Frame& f : video.drain()) {
            if (MBUFFERFrameGetType(&f.info) == 0) {
                pictures.push_back(std::move(f));
            }
        }
        for (Frame& f : audio.drain()) {
            if (MBUFFERFrameGetType(&f.info) == 0) {
                sounds.push_back(std::move(f));
            }
        }
    };
    size_t inBuffer = 0;
    for (const Packet& packet : stream) {
        if (inBuffer + packet.bytes.size() + 4 > kReceiveBytes) {
            take();
            inBuffer = 0;
        }
        inBuffer += packet.bytes.size() + 4;
        EXPECT_EQ(send(packet.track, packet.bytes), 0);
    }
    session->CommitFrames();
    take();
    EXPECT_FALSE(log.contains("es buffer is full"));
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kSeconds * kPictures));
    EXPECT_EQ(sounds.size(), static_cast<size_t>(kSeconds * kSounds));
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const int64_t second = kFirstSecond + static_cast<int64_t>(i) / kPictures;
        ASSERT_EQ(MBUFFERFrameGetBit25(&pictures[i].info), 1) << "a picture without its time";
        EXPECT_EQ(MBUFFERFrameGetExtra64(&pictures[i].info), second * 1000);
        EXPECT_EQ(MBUFFERFrameGetBit28(&pictures[i].info), i % kPictures == 0 ? 1 : 0);
    }
    EXPECT_EQ(session->GetCurrentUtc(), kFirstSecond + kSeconds - 1);
}

// Audio that arrives before the video track wrote its first key frame is dropped, whether the
// key frame came in one packet or in fragments through the reorder buffer.
TEST_F(RecvSessionTest, AudioBeforeFirstVideoKeyFrameIsDropped) {
    const Bytes pcm = {0xD5, 0xD5, 0x55, 0x54};
    for (int32_t fragmented = 0; fragmented < 2; ++fragmented) {
        for (int32_t tcp = 0; tcp < 2; ++tcp) {
            SCOPED_TRACE(std::string(fragmented ? "fragmented" : "single") +
                         (tcp ? " TCP" : " UDP"));
            make(tcp, kRtpRecvMaskAudio | kRtpRecvMaskVideo);
            EXPECT_EQ(sendAudio(rtpPacket(500, 160, pcm)), -1);
            EXPECT_EQ(sendVideo(rtpPacket(1, 900, kSlice)), 0);
            EXPECT_EQ(sendAudio(rtpPacket(501, 320, pcm)), -1);
            EXPECT_EQ(MBUFFERCount(audio.get()), 0);
            uint16_t seq = 2;
            if (fragmented) {
                for (const Bytes& f : fuA(kIdr, 3)) {
                    sendVideo(rtpPacket(seq++, 3600, f));
                }
            } else {
                sendVideo(rtpPacket(seq++, 3600, kIdr));
            }
            EXPECT_EQ(session->GetTrack(kRtpRecvTrackVideo)->keyFrameSeen, 1);
            EXPECT_EQ(sendAudio(rtpPacket(502, 480, pcm)), 0);
            const auto frames = audio.drain();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].data, pcm);
            // Relative to the audio track's first packet (the dropped ones set the base).
            EXPECT_EQ(frames[0].info.timestamp, 320);
        }
    }
    // Without a video track nothing waits.
    make(0, kRtpRecvMaskAudio);
    EXPECT_EQ(sendAudio(rtpPacket(7, 160, pcm)), 0);
    EXPECT_EQ(MBUFFERCount(audio.get()), 1);
}

// The ACK packets the session sent to a server track's RTCP socket (punches and reports left
// out).
std::vector<Bytes> acks(rtptest::UdpServerTrack* server) {
    std::vector<Bytes> out;
    for (Bytes& d : server->receiveRtcp()) {
        if (d.size() >= 8 && d[0] == 0x80 && d[1] == 204) {
            out.push_back(d);
        }
    }
    return out;
}

// A UDP video session whose server track receives what the session sends back.
class UdpFeedbackTest : public RecvSessionTest {
protected:
    // Polls the session until it took in `bytes`; the frozen test clock cannot bound the wait,
    // so the polls are counted (a minute of them).
    bool pollUntilReceived(uint64_t bytes) {
        for (int i = 0; i < 60000; ++i) {
            session->ProcessInterleaved(0);
            if (session->GetReceivedBytes() >= bytes) {
                return true;
            }
            KXWSleep(1);
        }
        return false;
    }
    void SetUp() override {
        RecvSessionTest::SetUp();
        make(0, kRtpRecvMaskVideo);
        int32_t ports[4];
        session->GetLocalPorts(&ports[0], &ports[1], &ports[2], &ports[3]);
        server.target(ports[2], ports[3]);
        ASSERT_EQ(session->SetPeers("127.0.0.1", kRtpRecvMaskVideo, 0, 0, server.rtpPort(),
                                    server.rtcpPort()),
                  0);
        server.receiveRtcp();  // the punch
    }
    rtptest::UdpServerTrack server;
};

// ACK: numbers 100, 101, 103 and 104 give start 100, bitmap byte 0xB0, n = 1 and length field
// 1; the next ACK reports them again with the newer numbers, the one after that only these.
TEST_F(UdpFeedbackTest, AckBitmapAndRepetition) {
    for (uint16_t seq : {100, 101, 103}) {
        sendVideo(rtpPacket(seq, 900u * seq, kSlice));
    }
    EXPECT_TRUE(acks(&server).empty());  // within 100 ms of the track's creation
    advance(101);
    sendVideo(rtpPacket(104, 900u * 104, kSlice));
    auto sent = acks(&server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x80, 204, 0x00, 0x01, 0x00, 0x00, 0x00, 100, 0xB0}));
    sendVideo(rtpPacket(106, 900u * 106, kSlice));
    EXPECT_TRUE(acks(&server).empty());
    advance(101);
    sendVideo(rtpPacket(107, 900u * 107, kSlice));
    sent = acks(&server);
    ASSERT_EQ(sent.size(), 1u);
    // 100 again as start; 101, 103, 104, 106, 107 = bits 0, 2, 3, 5, 6.
    EXPECT_EQ(sent[0], (Bytes{0x80, 204, 0x00, 0x01, 0x00, 0x00, 0x00, 100, 0xB6}));
    advance(101);
    sendVideo(rtpPacket(108, 900u * 108, kSlice));
    sent = acks(&server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x80, 204, 0x00, 0x01, 0x00, 0x00, 0x00, 106, 0xC0}));
}

// The ACK list is bounded at 512: when it fills within one interval the ACK goes out at once
// with the full 64-byte bitmap, and numbers keep coming without overrunning the list.
TEST_F(UdpFeedbackTest, AckListFullSendsAtOnce) {
    const uint16_t first = 65300;  // the numbers wrap through 0
    for (int i = 0; i < 511; ++i) {
        sendVideo(rtpPacket(static_cast<uint16_t>(first + i), 3000u * i, kSlice));
    }
    EXPECT_TRUE(acks(&server).empty());
    sendVideo(rtpPacket(static_cast<uint16_t>(first + 511), 3000u * 511, kSlice));
    auto sent = acks(&server);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 8u + 64u);
    EXPECT_EQ(sent[0][2], 0);
    EXPECT_EQ(sent[0][3], 64 / 4 + 1);
    EXPECT_EQ((sent[0][6] << 8) | sent[0][7], first);
    // start + 1 .. start + 511: every bit but the last.
    for (int b = 0; b < 63; ++b) {
        EXPECT_EQ(sent[0][8 + b], 0xFF) << b;
    }
    EXPECT_EQ(sent[0][8 + 63], 0xFE);
    EXPECT_EQ(session->GetTrack(kRtpRecvTrackVideo)->ackCount, 512);
    // Another full list's worth: exactly one more ACK, never more than 512 held.
    for (int i = 512; i < 1024; ++i) {
        sendVideo(rtpPacket(static_cast<uint16_t>(first + i), 3000u * i, kSlice));
        ASSERT_LE(session->GetTrack(kRtpRecvTrackVideo)->ackCount, 512);
    }
    sent = acks(&server);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ((sent[0][6] << 8) | sent[0][7], static_cast<uint16_t>(first + 512));
}

// The first receiver report goes out with the first packet processed more than 4999 ms after
// the track was made, as RR + SDES with the source's loss figures.
TEST_F(UdpFeedbackTest, ReceiverReportAndSdes) {
    for (uint16_t seq = 1; seq <= 10; ++seq) {
        if (seq != 5) {
            sendVideo(rtpPacket(seq, 3000u * seq, kSlice));
        }
    }
    advance(4999);
    sendVideo(rtpPacket(11, 33000, kSlice));
    std::vector<Bytes> reports;
    for (Bytes& d : server.receiveRtcp()) {
        if (d.size() >= 2 && d[1] == 201) {
            reports.push_back(d);
        }
    }
    EXPECT_TRUE(reports.empty());
    advance(1);
    sendVideo(rtpPacket(12, 36000, kSlice));
    for (Bytes& d : server.receiveRtcp()) {
        if (d.size() >= 2 && d[1] == 201) {
            reports.push_back(d);
        }
    }
    ASSERT_EQ(reports.size(), 1u);
    const Bytes& r = reports[0];
    ASSERT_EQ(r.size(), 32u + 28u);
    // RR: one block, length 7, own SSRC 0, source 0x1234.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 12),
              (Bytes{0x81, 201, 0, 7, 0, 0, 0, 0, 0, 0, 0x12, 0x34}));
    // Counted from the third packet (probation): 3..12 expected 10, 5 lost.
    EXPECT_EQ(r[12], 256 / 10);                                              // fraction lost
    EXPECT_EQ(Bytes(r.begin() + 13, r.begin() + 16), (Bytes{0, 0, 1}));      // cumulative lost
    EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 20), (Bytes{0, 0, 0, 12}));  // highest
    // SDES: CNAME "KX RTSP Client", 28 bytes, length field 6.
    const Bytes sdes(r.begin() + 32, r.end());
    EXPECT_EQ(Bytes(sdes.begin(), sdes.begin() + 10), (Bytes{0x81, 202, 0, 6, 0, 0, 0, 0, 1, 14}));
    EXPECT_EQ(std::string(sdes.begin() + 10, sdes.begin() + 24), "KX RTSP Client");
    // The next report waits another 5 s.
    advance(4000);
    sendVideo(rtpPacket(13, 39000, kSlice));
    int more = 0;
    for (Bytes& d : server.receiveRtcp()) {
        more += d.size() >= 2 && d[1] == 201 ? 1 : 0;
    }
    EXPECT_EQ(more, 0);
}

// With no packets no report is sent, however long the track waits.
TEST_F(UdpFeedbackTest, NoPacketsNoReport) {
    EXPECT_EQ(session->ProcessInterleaved(0), 0);
    advance(60000);
    EXPECT_EQ(session->ProcessInterleaved(0), kRtpRecvTimeout);
    EXPECT_TRUE(server.receiveRtcp().empty());
}

// 10 s of silence on a track's RTP socket: status -1, -5 from the poll and the timeout line
// naming the track; a datagram within the 10 s restarts the silence clock.
TEST_F(RecvSessionTest, SilenceTimeout) {
    struct Case {
        const char* name;
        int32_t mask;
        const char* line;
    };
    const Case cases[] = {
        {"video only", kRtpRecvMaskVideo, "RTP recv timeout, session ID 1\n"},
        {"audio only", kRtpRecvMaskAudio, "RTP recv timeout, session ID 0\n"},
        {"both: audio is polled first", kRtpRecvMaskAudio | kRtpRecvMaskVideo,
         "RTP recv timeout, session ID 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::LogCapture log;
        make(0, c.mask);
        RTPEXECUTOR executor(1);
        ASSERT_EQ(executor.AddSession(session.get()), 0);
        EXPECT_EQ(executor.RunOnce(), 0);  // starts the silence clocks
        advance(10000);
        EXPECT_EQ(executor.RunOnce(), 0);
        EXPECT_EQ(session->GetStatus(), 0);
        EXPECT_FALSE(log.contains("RTP recv timeout"));
        advance(1);
        EXPECT_EQ(executor.RunOnce(), 0);
        EXPECT_EQ(session->GetStatus(), -1);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // The session stays polled until its client removes it.
        EXPECT_EQ(executor.RemoveSession(session.get()), 0);
    }

    // A datagram 6 s into the silence restarts the clock.
    make(0, kRtpRecvMaskVideo);
    int32_t ports[4];
    session->GetLocalPorts(&ports[0], &ports[1], &ports[2], &ports[3]);
    rtptest::UdpServerTrack server;
    server.target(ports[2], ports[3]);
    EXPECT_EQ(session->ProcessInterleaved(0), 0);
    advance(6000);
    server.send(rtpPacket(1, 0, kSlice));
    // The test clock stands still, so the polls are counted (a minute of them).
    for (int i = 0; i < 60000 && session->GetReceivedBytes() == 0; ++i) {
        session->ProcessInterleaved(0);
        KXWSleep(1);
    }
    ASSERT_GT(session->GetReceivedBytes(), 0u);
    advance(6000);
    EXPECT_EQ(session->ProcessInterleaved(0), 0);
    EXPECT_EQ(session->GetStatus(), 0);
    advance(4001);
    EXPECT_EQ(session->ProcessInterleaved(0), kRtpRecvTimeout);
    EXPECT_EQ(session->GetStatus(), -1);
}

// The executor holds at most 16 sessions; removing an unknown one fails.
TEST(RtpExecutor, SixteenSlots) {
    RTPEXECUTOR executor(1);
    std::vector<std::unique_ptr<RTPRECVSESSION>> sessions;
    for (int i = 0; i < 17; ++i) {
        sessions.push_back(std::make_unique<RTPRECVSESSION>());
        ASSERT_EQ(sessions.back()->Create(1, kRtpRecvMaskVideo), 0);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(executor.AddSession(sessions[i].get()), 0);
    }
    EXPECT_EQ(executor.AddSession(sessions[16].get()), -1);
    EXPECT_EQ(executor.AddSession(nullptr), -1);
    // TCP sessions are skipped by the pass.
    EXPECT_EQ(executor.RunOnce(), 0);
    EXPECT_EQ(executor.RemoveSession(sessions[16].get()), -1);
    EXPECT_EQ(executor.RemoveSession(sessions[3].get()), 0);
    EXPECT_EQ(executor.AddSession(sessions[16].get()), 0);
}

// Set-up operations: tracks dropped by SetPeers, ports, channels, clock rates, base timestamps.
TEST_F(RecvSessionTest, SetUpOperations) {
    make(0, kRtpRecvMaskAudio | kRtpRecvMaskVideo);
    int32_t p[4];
    session->GetLocalPorts(&p[0], &p[1], &p[2], &p[3]);
    for (int32_t port : p) {
        EXPECT_GT(port, 0);
    }
    EXPECT_EQ(session->GetAudioClockRate(), 8000u);
    EXPECT_EQ(session->SetPeers("not-an-address", 3, 1, 2, 3, 4), -1);
    // Only the video SETUP succeeded: the audio track goes.
    EXPECT_EQ(session->SetPeers("127.0.0.1", kRtpRecvMaskVideo, p[0], p[1], p[2], p[3]), 0);
    EXPECT_EQ(session->GetTrack(kRtpRecvTrackAudio), nullptr);
    session->GetLocalPorts(&p[0], &p[1], &p[2], &p[3]);
    EXPECT_EQ(p[0], -1);
    EXPECT_EQ(p[1], -1);
    EXPECT_EQ(session->GetAudioClockRate(), 8000u);
    // The punches went to the track's own ports here: one 10-byte datagram on each.
    RTPRECVCHANNEL* v = session->GetTrack(kRtpRecvTrackVideo);
    EXPECT_EQ(v->rtpSocket->RecvByteBuffer(&v->packet.buffer), 10);
    session->SetBaseTimestamps(7, 90000, 8, -1);
    EXPECT_EQ(v->baseTimestamp, 90000u);

    SDPINFO sdp = rtptest::makeSdp(90000, 16000);
    session = std::make_unique<RTPRECVSESSION>();
    ASSERT_EQ(session->Create(1, kRtpRecvMaskAudio | kRtpRecvMaskVideo), 0);
    session->SetCodecs(kRtpCodecG711U, kRtpCodecH265, sdp);
    EXPECT_EQ(session->GetAudioClockRate(), 16000u);
    session->GetLocalPorts(&p[0], &p[1], &p[2], &p[3]);
    EXPECT_EQ(p[2], -1);  // no sockets over TCP
    EXPECT_EQ(session->SetInterleavedChannels(nullptr, 3, 4, 5), -1);
    EXPECT_EQ(session->SetInterleavedChannels(nullptr, 2, 0, 1), 0);
    EXPECT_EQ(session->SetInterleavedChannels(nullptr, 1, 2, 3), 0);
    EXPECT_EQ(session->GetTrack(kRtpRecvTrackAudio)->rtcpChannel, 3);
    EXPECT_EQ(session->GetTrack(kRtpRecvTrackVideo)->rtpChannel, 0);
    session->SetFrameRings(audio.get(), video.get());
    EXPECT_EQ(audio.get()->mark, kRtpCodecG711U);
    EXPECT_EQ(MBUFFERGetTimeBase(audio.get()), 16000);
    EXPECT_EQ(video.get()->mark, kRtpCodecH265);
    // The audio header frame: clock rate, 1, 16, codec id; media type 1, bit 24.
    const auto header = audio.drain();
    ASSERT_EQ(header.size(), 1u);
    int32_t values[4];
    ASSERT_EQ(header[0].data.size(), sizeof(values));
    std::memcpy(values, header[0].data.data(), sizeof(values));
    EXPECT_EQ(values[0], 16000);
    EXPECT_EQ(values[3], kRtpCodecG711U);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&header[0].info), kRtpCodecG711U);
    EXPECT_EQ(session->AttachRtp(5, held.data(), 0), -1);
}

// Interleaved input: the flags pick the track and the kind; 1 when a flag was given.
TEST_F(RecvSessionTest, ProcessInterleavedFlags) {
    make(1, kRtpRecvMaskVideo);
    Bytes packet = rtpPacket(1, 0, kIdr);
    Bytes rtcp = {0x80, 200, 0, 0};
    ASSERT_EQ(
        session->AttachRtp(kRtpRecvTrackVideo, packet.data(), static_cast<int32_t>(packet.size())),
        0);
    ASSERT_EQ(session->AttachRtcp(kRtpRecvTrackVideo, rtcp.data(), 4), 0);
    EXPECT_EQ(session->ProcessInterleaved(0), 0);
    EXPECT_EQ(MBUFFERCount(video.get()), 0);
    EXPECT_EQ(session->ProcessInterleaved(kRtpRecvVideoRtcp), 1);
    EXPECT_EQ(MBUFFERCount(video.get()), 0);
    // An audio flag on a session without audio does nothing.
    EXPECT_EQ(session->ProcessInterleaved(kRtpRecvAudioRtp), 1);
    EXPECT_EQ(MBUFFERCount(video.get()), 0);
    EXPECT_EQ(session->ProcessInterleaved(kRtpRecvVideoRtp), 1);
    EXPECT_EQ(MBUFFERCount(video.get()), 1);
}

// Packets the track cannot use are dropped without touching the ring: no ring bound yet, a bad
// version, a header with no payload, an extension crossing the packet, an aggregation packet,
// an FEC packet with an impossible shape.
TEST_F(RecvSessionTest, MalformedPacketsAreDropped) {
    Bytes badVersion = rtpPacket(1, 0, kIdr);
    badVersion[0] = 0x40;
    Bytes crossing = withUtc(2, 0, kIdr, 1);
    crossing[15] = 0x40;  // 64 words
    const Bytes headerOnly(rtpPacket(3, 0, {}));
    const Bytes stapA = rtpPacket(4, 0, {0x78, 0x00, 0x02, 0x67, 0x42});
    const Bytes fecBad = {0xFE, 0, 0, 0, 1, 0, 2, 0, 1, 2, 3};  // k = 0
    for (int32_t tcp = 0; tcp < 2; ++tcp) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        make(tcp, kRtpRecvMaskVideo);
        for (const Bytes& b : {badVersion, crossing, headerOnly, stapA}) {
            EXPECT_EQ(sendVideo(b), -1);
        }
        sendVideo(fecBad);
        EXPECT_EQ(MBUFFERCount(video.get()), 0);
        EXPECT_EQ(sendVideo(rtpPacket(5, 0, kIdr)), 0);
        EXPECT_EQ(MBUFFERCount(video.get()), 1);
    }
    // Until a ring is bound the track's packets are ignored.
    session = std::make_unique<RTPRECVSESSION>();
    ASSERT_EQ(session->Create(0, kRtpRecvMaskVideo), 0);
    session->SetCodecs(-1, kRtpCodecH264, rtptest::makeSdp());
    overTcp = 0;
    EXPECT_EQ(sendVideo(rtpPacket(6, 0, kIdr)), -1);
}

// CommitFrames closes the newest frame of a track whose last frame is complete; after a seek
// (last frame not complete) it leaves the ring alone.
TEST_F(RecvSessionTest, CommitFrames) {
    make(1, kRtpRecvMaskVideo);
    sendVideo(rtpPacket(1, 0, kIdr));
    EXPECT_EQ(MBUFFERCount(video.get()), 1);
    session->CommitFrames();
    ASSERT_EQ(MBUFFERCount(video.get()), 2);
    // The frame after the last one is empty and carries no media.
    EXPECT_EQ(MBUFFERBackSize(video.get()), 0);
    EXPECT_EQ(MBUFFERFrameGetType(MBUFFERBackInfo(video.get())), 2u);
    EXPECT_EQ(MBUFFERFrontSize(video.get()), static_cast<int32_t>(kIdr.size() + 4));
    session->Seek(5);
    session->CommitFrames();
    EXPECT_EQ(MBUFFERCount(video.get()), 2);
}

// Source statistics: probation of a new source, sequence wraps, a restart confirmed by two
// packets in a row, reordering within the misorder limit.
TEST(RtpSourceStats, UpdateFollowsTheSequence) {
    RTPSOURCESTATS s;
    s.Init(65534);
    s.probation = RTPSOURCESTATS::MIN_SEQUENTIAL;
    EXPECT_EQ(s.Update(65535), 0);
    EXPECT_EQ(s.Update(0), 1);  // second in order: counted, the run starts here
    EXPECT_EQ(s.baseSeq, 0u);
    EXPECT_EQ(s.received, 1u);
    for (uint16_t q = 1; q < 3000; ++q) {
        EXPECT_EQ(s.Update(q), 1);
    }
    EXPECT_EQ(s.Update(5998), 1);  // a gap under 3000
    EXPECT_EQ(s.Update(5989), 1);  // reordered by 9: counted, nothing moves
    EXPECT_EQ(s.maxSeq, 5998);
    EXPECT_EQ(s.Update(5988), 0);  // 10 back is a jump to be confirmed
    EXPECT_EQ(s.badSeq, 5989u);
    EXPECT_EQ(s.Update(20000), 0);  // a jump far ahead: not counted...
    EXPECT_EQ(s.maxSeq, 5998);
    EXPECT_EQ(s.Update(20001), 1);  // ...until the next in order confirms a restart
    EXPECT_EQ(s.baseSeq, 20001u);
    EXPECT_EQ(s.received, 1u);
    // Wraps count cycles.
    s.Init(65000);
    for (uint32_t q = 65001; q < 65536 + 100; ++q) {
        s.Update(static_cast<uint16_t>(q));
    }
    EXPECT_EQ(s.cycles, 65536u);
    const RTPSOURCESTATS::Report r = s.MakeReport();
    EXPECT_EQ(r.extendedHighest, 65536u + 99u);
    // The run's first number is expected but was not counted by Init.
    EXPECT_EQ(r.expectedInterval, 636);
    EXPECT_EQ(r.receivedInterval, 635);
    EXPECT_EQ(r.fractionLost, 256 / 636);
    EXPECT_EQ(r.cumulativeLost, 1u);
    // Duplicates make the loss negative: sent as a signed 24-bit count.
    s.Update(99);
    s.Update(99);
    s.Update(99);
    const RTPSOURCESTATS::Report dup = s.MakeReport();
    EXPECT_EQ(dup.cumulativeLost, 0xFFFFFEu);
    EXPECT_EQ(dup.fractionLost, 0);
}

// GetCurrentUtc: -1 without a reference, else the reference second plus the seconds the track
// moved on since that frame.
TEST_F(RecvSessionTest, CurrentUtc) {
    make(0, kRtpRecvMaskAudio);
    EXPECT_EQ(session->GetCurrentUtc(), -1);
    make(0, kRtpRecvMaskVideo);
    EXPECT_EQ(session->GetCurrentUtc(), -1);
    sendVideo(rtpPacket(1, 1000, kIdr));
    EXPECT_EQ(session->GetCurrentUtc(), -1);
    sendVideo(withUtc(2, 1000 + 90000, kSlice, 1700000100));
    EXPECT_EQ(session->GetCurrentUtc(), 1700000100);
    sendVideo(rtpPacket(3, 1000 + 90000 + 2 * 90000 + 5, kSlice));
    EXPECT_EQ(session->GetCurrentUtc(), 1700000102);
    session->Seek(1700000000);
    EXPECT_EQ(session->GetCurrentUtc(), -1);
}

// FEC repair over a real socket: a stream sent only inside FEC groups (k = 8, m = 2) that
// loses up to two blocks per group and shuffles the rest arrives whole and in order.
TEST_F(UdpFeedbackTest, FecRepairOverLoopback) {
    std::mt19937 random(7);
    auto body = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) {
            x = static_cast<uint8_t>(random() | 1);  // no zero runs: no start codes inside
        }
        return b;
    };
    // Access units: SPS + PPS + IDR, then slices; every 10th picture an IDR again.
    std::vector<std::vector<Bytes>> units;
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 0) {
            units.push_back({kSps, kPps, concat({{0x65, 0x88}, body(3000 + 97 * i)})});
        } else {
            units.push_back({concat({{0x41, 0x9A}, body(200 + 131 * i)})});
        }
    }
    rtptest::FecTestSender sender(8, 2, 2, 1234);
    uint16_t seq = 40000;  // above 32767: the first delivery is taken from the first packet
    uint64_t sentBytes = 0;
    auto sendAll = [&](const std::vector<Bytes>& datagrams) {
        for (const Bytes& d : datagrams) {
            ASSERT_EQ(server.send(d), static_cast<int>(d.size()));
            sentBytes += d.size();
        }
        // Paced by group, so that the socket's buffer never overflows.
        ASSERT_TRUE(pollUntilReceived(sentBytes));
    };
    std::vector<Bytes> expected;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t ts = static_cast<uint32_t>(3000 * i);
        for (const Bytes& nal : units[i]) {
            expected.push_back(withStartCode(nal));
            for (const Bytes& piece : rtptest::fuAFragments(nal, 1000)) {
                sendAll(sender.add(rtpPacket(seq++, ts, piece)));
            }
        }
    }
    sendAll(sender.flush());
    // A last single packet pushes the final group out (a fourth group closes the oldest).
    for (int extra = 0; extra < 4; ++extra) {
        sendAll(sender.add(
            rtpPacket(seq++, static_cast<uint32_t>(3000 * (units.size() + extra)), kSlice)));
        sendAll(sender.flush());
    }
    EXPECT_GT(sender.lost, 10);
    EXPECT_GT(session->GetTrack(kRtpRecvTrackVideo)->reorder.rebuiltPackets, 0);
    std::vector<Bytes> frames = dataFrames(video.drain());
    ASSERT_GE(frames.size(), expected.size());
    frames.resize(expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
    }
}

// Over TCP the receiver report goes out on the RTSP connection as an interleaved frame of the
// track's RTCP channel: '$', the channel, the length, then RR + SDES.
TEST_F(RecvSessionTest, TcpReportIsAnInterleavedFrame) {
    nettest::Listener listener;
    ASSERT_TRUE(listener.open(nettest::kLoopback1, 0));
    KX_TCPCLIENT tcp;
    ASSERT_EQ(tcp.Init("127.0.0.1", listener.port()), 0);
    int connected = -3;
    for (int i = 0; i < 5000 && connected == -3; ++i) {
        connected = tcp.Connect();
        KXWSleep(1);
    }
    ASSERT_EQ(connected, 0);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    make(1, kRtpRecvMaskVideo);
    ASSERT_EQ(session->SetInterleavedChannels(&tcp, 2, 6, 7), 0);
    for (uint16_t seq = 1; seq <= 4; ++seq) {
        sendVideo(rtpPacket(seq, 3000u * seq, kSlice));
    }
    advance(5000);
    sendVideo(rtpPacket(5, 15000, kSlice));
    Bytes got;
    uint8_t buffer[256];
    while (got.size() < 64 && platform::pollSocket(peer, platform::kPollRead, 5000) > 0) {
        const int n = platform::recvSocket(peer, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    ASSERT_EQ(got.size(), 4u + 32u + 28u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{'$', 7, 0, 60}));
    EXPECT_EQ(got[4], 0x81);
    EXPECT_EQ(got[5], 201);
    EXPECT_EQ(got[4 + 32 + 1], 202);
}

// AAC: with the description's "mode" each access unit becomes an ADTS frame stamped with the
// packet's RTP timestamp; without it the payload is written whole, relative to the base.
TEST_F(RecvSessionTest, AacWithAndWithoutAuHeaders) {
    Bytes payload = {0x00, 0x20, 200 >> 5, (200 << 3) & 0xFF, 180 >> 5, (180 << 3) & 0xFF};
    payload.insert(payload.end(), 200, 0x11);
    payload.insert(payload.end(), 180, 0x22);
    for (int32_t withMode = 0; withMode < 2; ++withMode) {
        SCOPED_TRACE(withMode ? "mode given" : "no mode");
        SDPINFO sdp = rtptest::makeSdp(90000, 16000);
        if (withMode) {
            std::strcpy(sdp.aacMode, "AAC-hbr");
        }
        sdp.sizeLength = 13;
        sdp.indexLength = 3;
        sdp.indexDeltaLength = 3;
        const uint8_t adts[7] = {0xFF, 0xF1, 0x60, 0x40, 0x00, 0x1F, 0xFC};
        std::memcpy(sdp.adtsHeader, adts, sizeof(adts));
        session = std::make_unique<RTPRECVSESSION>();
        ASSERT_EQ(session->Create(0, kRtpRecvMaskAudio), 0);
        session->SetCodecs(kRtpCodecAac, -1, sdp);
        session->SetFrameRings(audio.get(), nullptr);
        audio.drain();
        overTcp = 0;
        EXPECT_EQ(sendAudio(rtpPacket(1, 5000, payload)), 0);
        EXPECT_EQ(sendAudio(rtpPacket(2, 7048, payload)), 0);
        const auto frames = audio.drain();
        if (!withMode) {
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[0].data, payload);
            EXPECT_EQ(frames[1].info.timestamp, 2048);
            continue;
        }
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].data.size(), 207u);
        EXPECT_EQ(frames[1].data.size(), 187u);
        // The frame-length field of the template is patched: 207 = 0x0CF.
        EXPECT_EQ(frames[0].data[3] & 0x03, 0);
        EXPECT_EQ(frames[0].data[4], 207 >> 3);
        EXPECT_EQ(frames[0].data[5] >> 5, 207 & 7);
        EXPECT_EQ(frames[0].info.timestamp, 5000);
        EXPECT_EQ(frames[3].info.timestamp, 7048);
    }
}

}  // namespace
