/*
 * Runs one receive session under load from four sides at once to show that its calls can overlap.
 * A sender thread feeds H.264 and G.711 packets over local UDP, the executor's thread turns them
 * into frames in two rings, a reader thread empties the rings, and the test's own thread calls
 * into the session for 1.5 seconds. Threads share only the stop flag and the last sent second
 * directly, both atomic. The counters are judged after all threads have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/rtp/kxrtpexecutor.h"
#include "net/rtp/kxrtprecvsession.h"
#include "rtp_test_packets.h"
#include "rtp_test_ring.h"
#include "rtp_test_session.h"
#include "util/base/kxwclock.h"

namespace {

using rtptest::Bytes;
using rtptest::Ring;
using rtptest::rtpPacket;

constexpr int64_t kFirstUtc = 1700000000;

// Inserts a 12-byte extension behind the fixed header: profile 0x0001, a length of 2 words, and
// the time in microseconds, highest byte first. The offset 12 holds only for packets without
// CSRCs. The packet is taken by value, so the caller's copy stays unchanged.
Bytes withUtc(Bytes packet, int64_t utcSecond) {
    packet[0] |= 0x10;
    const uint64_t us = static_cast<uint64_t>(utcSecond) * 1000000u;
    Bytes ext = {0x00, 0x01, 0x00, 0x02};
    for (int shift = 56; shift >= 0; shift -= 8) {
        ext.push_back(static_cast<uint8_t>(us >> shift));
    }
    packet.insert(packet.begin() + 12, ext.begin(), ext.end());
    return packet;
}

// The data source's side of a ring: takes the oldest frame only while the ring holds two, as
// the RTSP data source does, and checks what it takes.
struct RingReader {
    // Not owned; the ring must outlive the reader.
    MBUFFER* ring;
    bool video;
    int64_t frames = 0;
    // Video frames, other than markers and empty ones, that do not start with 00 00 00 01 and at
    // least one byte after it.
    int64_t bad = 0;

    void drainOnce() {
        while (MBUFFERCount(ring) > 1) {
            const uint8_t* data = MBUFFERFrontData(ring);
            const int32_t size = MBUFFERFrontSize(ring);
            const MBUFFERFrameInfo* info = MBUFFERFrontInfo(ring);
            // Type 2 frames are markers and carry no NAL unit, so the start code check skips them.
            const bool marker = MBUFFERFrameGetType(info) == 2;
            if (video && !marker && size > 0 &&
                (size < 5 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1)) {
                ++bad;
            }
            ++frames;
            // Pop comes last because data, size and info describe the front frame.
            MBUFFERPop(ring);
        }
    }
};

// The RTSP client's thread seeks, rebinds the rings, commits, asks for the time, the status and
// the byte count, and takes the session out of the executor and back, while the executor's
// thread processes a live UDP stream into the rings and a reader thread drains them.
TEST(RtpRecvSessionConcurrency, ClientThreadAndExecutorShareTheSession) {
    RTPRECVSESSION session;
    ASSERT_EQ(session.Create(0, kRtpRecvMaskAudio | kRtpRecvMaskVideo), 0);
    session.SetCodecs(kRtpCodecG711A, kRtpCodecH264, rtptest::makeSdp());
    int32_t p[4];
    session.GetLocalPorts(&p[0], &p[1], &p[2], &p[3]);
    rtptest::UdpServerTrack audioServer;
    rtptest::UdpServerTrack videoServer;
    audioServer.target(p[0], p[1]);
    videoServer.target(p[2], p[3]);
    ASSERT_EQ(session.SetPeers("127.0.0.1", 3, audioServer.rtpPort(), audioServer.rtcpPort(),
                               videoServer.rtpPort(), videoServer.rtcpPort()),
              0);
    session.SetBaseTimestamps(0, 0, 0, 0);
    Ring audio;
    Ring video;
    session.SetFrameRings(audio.get(), video.get());

    RTPEXECUTOR executor(1);
    ASSERT_EQ(executor.AddSession(&session), 0);
    ASSERT_EQ(executor.Start(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> sentUtc{kFirstUtc};
    std::thread sender([&] {
        uint16_t videoSeq = 1;
        uint16_t audioSeq = 1;
        const Bytes pcm(160, 0xD5);
        for (uint32_t i = 0; !stop.load(); ++i) {
            const uint32_t ts = i * 3600;
            // Both streams step 40 ms per round (3600 ticks at 90 kHz, 320 at 8 kHz), so 25 rounds
            // make a second: round 50 is two seconds in. The loop sleeps only 1 ms, so stream time
            // runs far ahead of the clock.
            const int64_t utc = kFirstUtc + i / 25;
            sentUtc.store(utc);
            // Every tenth picture is a key frame with its parameter sets, sent in fragments; only
            // the first fragment carries the time.
            if (i % 10 == 0) {
                videoServer.send(rtpPacket(videoSeq++, ts, {0x67, 0x42, 0x00, 0x1E}));
                videoServer.send(rtpPacket(videoSeq++, ts, {0x68, 0xCE, 0x38}));
                Bytes idr(2500, 0x5A);
                idr[0] = 0x65;
                idr[1] = 0x88;
                bool first = true;
                for (const Bytes& piece : rtptest::fuAFragments(idr, 1000)) {
                    Bytes packet = rtpPacket(videoSeq++, ts, piece);
                    videoServer.send(first ? withUtc(packet, utc) : packet);
                    first = false;
                }
            } else {
                videoServer.send(rtpPacket(videoSeq++, ts, {0x41, 0x9A, 0x11, 0x22, 0x33}));
            }
            audioServer.send(rtpPacket(audioSeq++, i * 320, pcm));
            KXWSleep(1);
        }
    });
    RingReader audioReader{audio.get(), false};
    RingReader videoReader{video.get(), true};
    // A single thread uses both readers and is joined before the counters are read, so they need
    // no atomics.
    std::thread reader([&] {
        while (!stop.load()) {
            audioReader.drainOnce();
            videoReader.drainOnce();
            KXWSleep(1);
        }
    });

    const uint64_t end = KXWGetTickCount() + 1500;
    int64_t utcSeen = 0;
    // The different periods make the calls fall together at times: round 60 seeks and commits,
    // round 100 commits, rebinds and leaves the executor.
    for (int round = 0; KXWGetTickCount() < end; ++round) {
        if (session.GetCurrentUtc() >= kFirstUtc) {
            ++utcSeen;
        }
        EXPECT_EQ(session.GetStatus(), 0);
        session.GetReceivedBytes();
        if (round % 50 == 10) {
            // Aims at a second that the sender has already reached.
            session.Seek(sentUtc.load());
        }
        if (round % 40 == 20) {
            session.CommitFrames();
        }
        if (round % 70 == 30) {
            session.SetFrameRings(nullptr, video.get());
        }
        if (round % 60 == 40) {
            // Each removal is undone in the same round, so the session is in the executor when the
            // loop ends and the last RemoveSession can return 0.
            EXPECT_EQ(executor.RemoveSession(&session), 0);
            KXWSleep(2);
            EXPECT_EQ(executor.AddSession(&session), 0);
        }
        KXWSleep(1);
    }
    stop.store(true);
    // The sender and reader use locals by reference and must end before these go out of scope.
    sender.join();
    reader.join();
    executor.Stop();
    executor.Join();
    EXPECT_EQ(executor.RemoveSession(&session), 0);

    EXPECT_GT(session.GetReceivedBytes(), 0u);
    // The limits are low because the frame count depends on scheduling and UDP may drop packets; a
    // loss may cost frames but must not produce a malformed one.
    EXPECT_GT(videoReader.frames, 10);
    EXPECT_GT(audioReader.frames, 10);
    EXPECT_EQ(videoReader.bad, 0);
    EXPECT_GT(utcSeen, 0);
}

}  // namespace
