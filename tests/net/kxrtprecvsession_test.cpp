#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

}  // namespace
