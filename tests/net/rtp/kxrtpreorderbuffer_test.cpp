#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "net/rtp/kxfeccodec.h"
#include "net/rtp/kxrtpdepacketizer.h"
#include "net/rtp/kxrtpreorderbuffer.h"
#include "platform/clock.h"
#include "rtp_test_packets.h"
#include "rtp_test_ring.h"

namespace {

using rtptest::Bytes;
using rtptest::concat;
using rtptest::Ring;
using rtptest::rtpPacket;
using rtptest::withStartCode;

std::atomic<int64_t> gTicks{5000000};
int64_t fakeTicks() {
    return gTicks.load();
}

// A reorder buffer of a video (or audio) track over a small data area, its frame ring, and a
// stepped clock.
class ReorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setMonotonicClockSource(fakeTicks);
        ASSERT_EQ(buffer.Init(200000), 0);
        buffer.SetStreamInfo(kRtpCodecH264, 1, 90000);
        MBUFFERSetFrontMark(kRtpCodecH264, ring.get());
    }
    void TearDown() override {
        buffer.Release();
        platform::setMonotonicClockSource(nullptr);
    }

    // Parses the packet as the session does, stores it and releases what is ready.
    int store(const Bytes& bytes) {
        held = bytes;
        EXPECT_EQ(packet.Attach(held.data(), static_cast<int32_t>(held.size())), 0);
        EXPECT_EQ(packet.ParseHeader(), 0);
        EXPECT_EQ(packet.ParseFragmentHeader(codec), 0);
        buffer.StorePacket(&packet);
        return releaseAll();
    }
    int fec(const Bytes& bytes) {
        held = bytes;
        packet.Attach(held.data(), static_cast<int32_t>(held.size()));
        const int result = buffer.HandleFecPacket(&packet, ring.get());
        releaseAll();
        return result;
    }
    int releaseAll() {
        int released = 0;
        while (buffer.ReleaseOldestFrame(ring.get()) == 1) {
            ++released;
        }
        return released;
    }
    int32_t heldFrames() const { return KXWFragPoolFrameCount(&buffer.GetPool()); }

    int32_t codec = kRtpCodecH264;
    RTPREORDERBUFFER buffer;
    Ring ring;
    RTPPACKET packet;
    Bytes held;
};

// Three FU-A fragments arriving 2, 1, 3: the frame is released after 3 with its NAL in order.
TEST_F(ReorderTest, FragmentsOutOfOrderReleaseInOrder) {
    EXPECT_EQ(store(rtpPacket(101, 3000, {0x7C, 0x05, 0xB1})), 0);
    EXPECT_EQ(store(rtpPacket(100, 3000, {0x7C, 0x85, 0x88, 0xA1})), 0);
    EXPECT_EQ(MBUFFERCount(ring.get()), 0);
    EXPECT_EQ(store(rtpPacket(102, 3000, {0x7C, 0x45, 0xC1})), 1);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, withStartCode({0x65, 0x88, 0xA1, 0xB1, 0xC1}));
    EXPECT_EQ(MBUFFERFrameGetBit28(&frames[0].info), 1);
    EXPECT_EQ(frames[0].info.timestamp, 3000);
    EXPECT_EQ(buffer.GetLastDelivered(), 102);
    EXPECT_EQ(heldFrames(), 0);
}

// With the stream's first timestamp set as base, a released frame carries the time relative to
// it, as frames written straight to the ring do, so the two paths never mix time bases.
TEST_F(ReorderTest, ReleasedFramesAreRelativeToTheBase) {
    buffer.SetTimestampBase(1000);
    EXPECT_EQ(store(rtpPacket(101, 4000, {0x7C, 0x05, 0xB1})), 0);
    EXPECT_EQ(store(rtpPacket(100, 4000, {0x7C, 0x85, 0x88})), 0);
    EXPECT_EQ(store(rtpPacket(102, 4000, {0x7C, 0x45, 0xC1})), 1);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].info.timestamp, 3000);
    // A base above the RTP time (the 32-bit clock wrapped since) still counts forward.
    buffer.SetTimestampBase(0xFFFFFF00u);
    EXPECT_EQ(store(rtpPacket(103, 0x100, {0x65, 0x88})), 1);
    const auto wrapped = ring.drain();
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(wrapped[0].info.timestamp), 0x200u);
}

// A packet with the timestamp of a held frame joins it; one with a timestamp between two held
// frames inserts a frame between them and renumbers the later ones.
TEST_F(ReorderTest, FramesOrderedByTimestamp) {
    buffer.SetLastDelivered(9);
    EXPECT_EQ(store(rtpPacket(20, 9000, {0x7C, 0x81, 0x80})), 0);  // frame at 9000, start only
    EXPECT_EQ(store(rtpPacket(10, 3000, {0x7C, 0x81, 0x80})), 0);  // joins nothing: before 9000
    const KXWFragPool& pool = buffer.GetPool();
    ASSERT_EQ(heldFrames(), 2);
    EXPECT_EQ(pool.ringTimestamp[pool.head], 3000u);
    const int32_t before = buffer.FrameIdForTimestamp(9000);
    EXPECT_EQ(store(rtpPacket(15, 6000, {0x7C, 0x81, 0x80})), 0);
    EXPECT_EQ(heldFrames(), 3);
    EXPECT_EQ(buffer.FrameIdForTimestamp(9000), before + 1);
    EXPECT_EQ(buffer.FrameIdForTimestamp(6000), before);
    // The fragment of the 9000 frame moved with it.
    const auto collected = buffer.CollectFrame(before + 1);
    ASSERT_EQ(collected.entries.size(), 1u);
    EXPECT_EQ(pool.sequence[collected.entries[0]], 20);
    // Completing the frames in order releases all three.
    EXPECT_EQ(store(rtpPacket(11, 3000, {0x7C, 0x41, 1})), 1);
    EXPECT_EQ(store(rtpPacket(16, 6000, {0x7C, 0x41, 2})), 0);  // 12..14 missing
    EXPECT_EQ(heldFrames(), 2);
}

// A complete IDR frame that arrives while older incomplete frames are held drops them and is
// released at once.
TEST_F(ReorderTest, CompleteIdrDropsOlderIncompleteFrames) {
    buffer.SetLastDelivered(1);
    store(rtpPacket(5, 1000, {0x7C, 0x81, 0x80}));
    store(rtpPacket(8, 2000, {0x7C, 0x81, 0x80}));
    EXPECT_EQ(heldFrames(), 2);
    EXPECT_EQ(store(rtpPacket(20, 3000, {0x65, 0x88, 1})), 1);
    EXPECT_EQ(heldFrames(), 0);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, withStartCode({0x65, 0x88, 1}));
}

// Encoders that write access-unit delimiters put one in front of a key picture too: the
// complete key picture still drops the older incomplete frames it follows, and leaves at once.
TEST_F(ReorderTest, KeyPictureBehindDelimiterDropsOlderFrames) {
    const struct {
        int32_t codec;
        Bytes fragmentStart;  // first fragment of a picture whose rest was lost
        std::vector<Bytes> keyPicture;
    } cases[] = {
        {kRtpCodecH264,
         {0x7C, 0x81, 0x80},
         {{0x09, 0xF0}, {0x67, 0x42, 0x00}, {0x68, 0xCE}, {0x65, 0x88, 1}}},
        {kRtpCodecH265,
         {0x62, 0x01, 0x81, 0x80},
         {{0x46, 0x01, 0x50},
          {0x40, 0x01, 0x0C},
          {0x42, 0x01, 0x01},
          {0x44, 0x01, 0xC1},
          {0x26, 0x01, 0xAF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        buffer.Release();
        ASSERT_EQ(buffer.Init(200000), 0);
        codec = c.codec;
        buffer.SetStreamInfo(codec, 1, 90000);
        MBUFFERSetFrontMark(codec, ring.get());
        buffer.SetLastDelivered(1);
        store(rtpPacket(5, 1000, c.fragmentStart));
        store(rtpPacket(8, 2000, c.fragmentStart));
        uint16_t sequence = 20;
        int released = 0;
        for (const Bytes& nal : c.keyPicture) {
            released += store(rtpPacket(sequence++, 3000, nal));
        }
        // Single-NAL packets complete their frame one by one, so it leaves in parts.
        EXPECT_GE(released, 1);
        EXPECT_EQ(heldFrames(), 0);
        const auto frames = ring.drain();
        ASSERT_EQ(frames.size(), c.keyPicture.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data, withStartCode(c.keyPicture[i])) << i;
        }
        EXPECT_EQ(MBUFFERFrameGetBit28(&frames.back().info), 1);
    }
}

// A complete frame that the ring cannot take whole, for want of slots or of bytes, stays held
// rather than being written in part; once the reader made room it leaves whole and in order.
TEST_F(ReorderTest, FrameWaitsUntilTheRingTakesItWhole) {
    const Bytes big(3000, 0x41);
    const struct {
        const char* name;
        int32_t ringSize;
        int32_t fillFrames;  // one-byte frames written first
        int32_t fillBytes;   // and one frame of this size
    } cases[] = {
        {"slots", 1 << 20, MBUFFER_SLOTS - 3, 0},
        {"bytes", 8192, 0, 6000},
    };
    // One picture of three NAL units: a single-NAL SPS, then an IDR slice in two fragments.
    const Bytes idrFirst = concat({{0x7C, 0x85, 0x88}, big});
    const Bytes idrLast = {0x7C, 0x45, 0xC1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buffer.Release();
        ASSERT_EQ(buffer.Init(200000), 0);
        buffer.SetStreamInfo(kRtpCodecH264, 1, 90000);
        Ring small(c.ringSize);
        MBUFFERSetFrontMark(kRtpCodecH264, small.get());
        const uint8_t one = 0;
        for (int32_t i = 0; i < c.fillFrames; ++i) {
            ASSERT_EQ(MBUFFERWrite(&one, 1, 1, small.get()), 0);
        }
        if (c.fillBytes > 0) {
            const Bytes fill(static_cast<size_t>(c.fillBytes), 0);
            ASSERT_EQ(MBUFFERWrite(fill.data(), c.fillBytes, 1, small.get()), 0);
        }
        const int32_t before = MBUFFERCount(small.get());
        for (const auto& [sequence, payload] : std::vector<std::pair<uint16_t, Bytes>>{
                 {10, {0x67, 0x42, 0x00}}, {11, idrFirst}, {12, idrLast}}) {
            held = rtpPacket(sequence, 9000, payload);
            ASSERT_EQ(packet.Attach(held.data(), static_cast<int32_t>(held.size())), 0);
            ASSERT_EQ(packet.ParseHeader(), 0);
            ASSERT_EQ(packet.ParseFragmentHeader(kRtpCodecH264), 0);
            buffer.StorePacket(&packet);
        }
        EXPECT_EQ(buffer.ReleaseOldestFrame(small.get()), 0);
        EXPECT_EQ(MBUFFERCount(small.get()), before);
        EXPECT_EQ(heldFrames(), 1);
        EXPECT_EQ(buffer.GetLastDelivered(), -1);

        while (MBUFFERCount(small.get()) > 0) {
            MBUFFERPop(small.get());
        }
        EXPECT_EQ(buffer.ReleaseOldestFrame(small.get()), 1);
        const auto frames = small.drain();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].data, withStartCode({0x67, 0x42, 0x00}));
        EXPECT_EQ(frames[1].data, concat({withStartCode({0x65, 0x88}), big, {0xC1}}));
        EXPECT_EQ(buffer.GetLastDelivered(), 12);
    }
}

// The 64th frame drops the oldest one and clears the last delivered number.
TEST_F(ReorderTest, SixtyFourthFrameDropsTheOldest) {
    buffer.SetLastDelivered(0);
    for (int i = 0; i < 63; ++i) {
        store(rtpPacket(static_cast<uint16_t>(2 + 2 * i), 1000u + 10u * i, {0x7C, 0x81, 0x80}));
    }
    EXPECT_EQ(heldFrames(), 63);
    EXPECT_EQ(buffer.GetLastDelivered(), 0);
    const uint32_t oldest = buffer.GetPool().ringTimestamp[buffer.GetPool().head];
    store(rtpPacket(200, 5000, {0x7C, 0x81, 0x80}));
    EXPECT_EQ(heldFrames(), 63);
    EXPECT_NE(buffer.GetPool().ringTimestamp[buffer.GetPool().head], oldest);
    EXPECT_EQ(buffer.GetLastDelivered(), -1);
}

// Sequence numbers at or before the last delivered one are dropped; before any delivery every
// number is taken, 40000 included; duplicates are stored once.
TEST_F(ReorderTest, StoreChecksSequenceNumbers) {
    store(rtpPacket(40000, 100, {0x7C, 0x81, 0x80}));
    EXPECT_EQ(heldFrames(), 1);
    store(rtpPacket(40000, 100, {0x7C, 0x81, 0x80}));
    EXPECT_EQ(buffer.CollectFrame(KXWFragPoolOldestFrame(&buffer.GetPool())).entries.size(), 1u);
    buffer.SetLastDelivered(500);
    store(rtpPacket(500, 200, {0x65, 0x88}));
    store(rtpPacket(499, 300, {0x65, 0x88}));
    EXPECT_EQ(heldFrames(), 1);
    EXPECT_EQ(MBUFFERCount(ring.get()), 0);
    EXPECT_EQ(store(rtpPacket(501, 400, {0x65, 0x88, 3})), 1);
}

// The packets of one group: four single-NAL slices of consecutive numbers and timestamps.
std::vector<Bytes> groupPackets(uint16_t firstSequence, uint32_t firstTimestamp) {
    std::vector<Bytes> packets;
    for (int i = 0; i < 4; ++i) {
        const uint8_t nal = i == 0 ? 0x65 : 0x41;
        packets.push_back(rtpPacket(static_cast<uint16_t>(firstSequence + i),
                                    firstTimestamp + 3000u * i,
                                    {nal, 0x80, static_cast<uint8_t>(i), 0x77}));
    }
    return packets;
}

std::vector<Bytes> encodeGroup(FECGROUPCODER* coder, const std::vector<Bytes>& packets, int m) {
    std::vector<const uint8_t*> in;
    std::vector<int32_t> lengths;
    for (const Bytes& p : packets) {
        in.push_back(p.data());
        lengths.push_back(static_cast<int32_t>(p.size()));
    }
    std::vector<Bytes> out;
    EXPECT_EQ(coder->EncodeGroup(in.data(), lengths.data(), static_cast<int32_t>(packets.size()), m,
                                 &out),
              0);
    return out;
}

// k = 4, m = 2 with data blocks 1 and 3 lost: when the fourth block arrives the group is
// closed and the rebuilt packets join their frames; all four pictures come out in order.
TEST_F(ReorderTest, FecGroupRebuildsLostPackets) {
    FECGROUPCODER sender;
    sender.Create();
    sender.groupCounter = 7;
    const auto packets = groupPackets(300, 90000);
    const auto fecPackets = encodeGroup(&sender, packets, 2);
    EXPECT_EQ(fec(fecPackets[5]), 0);
    EXPECT_EQ(fec(fecPackets[0]), 0);
    EXPECT_EQ(fec(fecPackets[2]), 0);
    EXPECT_EQ(MBUFFERCount(ring.get()), 0);
    EXPECT_EQ(fec(fecPackets[4]), 0);
    EXPECT_EQ(buffer.rebuiltPackets, 2);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[static_cast<size_t>(i)].data,
                  withStartCode({static_cast<uint8_t>(i == 0 ? 0x65 : 0x41), 0x80,
                                 static_cast<uint8_t>(i), 0x77}));
        EXPECT_EQ(frames[static_cast<size_t>(i)].info.timestamp, 90000 + 3000 * i);
    }
    EXPECT_EQ(buffer.GetLastDelivered(), 303);
    // Blocks of the closed group are ignored.
    EXPECT_EQ(fec(fecPackets[1]), 0);
    EXPECT_EQ(heldFrames(), 0);
    sender.Release();
}

// A fourth group arriving while three are open forces the oldest open group to close: it
// gives its received data packets, and its parity block is freed.
TEST_F(ReorderTest, FourthGroupClosesTheOldest) {
    FECGROUPCODER sender;
    sender.Create();
    std::vector<std::vector<Bytes>> groups;
    for (int g = 0; g < 4; ++g) {
        groups.push_back(encodeGroup(
            &sender, groupPackets(static_cast<uint16_t>(10 + 4 * g), 1000u + 12000u * g), 1));
    }
    EXPECT_EQ(fec(groups[0][0]), 0);
    EXPECT_EQ(fec(groups[0][4]), 0);
    EXPECT_EQ(fec(groups[1][0]), 0);
    EXPECT_EQ(fec(groups[2][0]), 0);
    EXPECT_EQ(MBUFFERCount(ring.get()), 0);
    EXPECT_EQ(fec(groups[3][0]), 0);
    // Group 0 closed with two of four blocks: its one data packet went out.
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, withStartCode({0x65, 0x80, 0, 0x77}));
    EXPECT_EQ(buffer.rebuiltPackets, 0);
    int fecEntries = 0;
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        fecEntries += buffer.GetPool().sequence[e] != -1 && buffer.GetPool().fecMark[e] ? 1 : 0;
    }
    EXPECT_EQ(fecEntries, 3);
    sender.Release();
}

// Malformed FEC packets are counted and dropped: short, k = 0, m above 128, k + m above 256, an
// index at k + m, and a block whose shape differs from its group's.
TEST_F(ReorderTest, MalformedFecPacketsAreRejected) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"shorter than the header", {0xFE, 0, 0, 0, 1, 4, 2}},
        {"k = 0", {0xFE, 0, 0, 0, 1, 0, 2, 0, 1, 2}},
        {"m above 128", {0xFE, 0, 0, 0, 1, 2, 129, 0, 1, 2}},
        {"k + m above 256", {0xFE, 0, 0, 0, 1, 200, 100, 0, 1, 2}},
        {"index = k + m", {0xFE, 0, 0, 0, 1, 4, 2, 6, 1, 2}},
        {"not an FEC packet", {0x80, 0, 0, 0, 1, 4, 2, 0, 1, 2}},
    };
    int expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(fec(c.bytes), -1) << c.name;
        EXPECT_EQ(buffer.malformedFecPackets, ++expected) << c.name;
    }
    EXPECT_EQ(fec({0xFE, 0, 0, 0, 9, 4, 2, 0, 0, 1, 0xAA}), 0);
    EXPECT_EQ(fec({0xFE, 0, 0, 0, 9, 5, 2, 1, 0, 1, 0xAA}), -1);
    EXPECT_EQ(buffer.malformedFecPackets, expected + 1);
}

// A data block whose length field runs past the block, or whose packet is not RTP, is freed
// when its group closes instead of being read past its end.
TEST_F(ReorderTest, MalformedDataBlocksAreFreed) {
    const Bytes liar = {0xFE, 0, 0, 0, 3, 1, 0, 0, 0x40, 0x00, 0x80, 0x60};
    EXPECT_EQ(fec(liar), 0);
    const Bytes notRtp = {0xFE, 0, 0, 0, 4, 1, 0, 0, 0x00, 0x03, 0x40, 0x60, 0x00};
    EXPECT_EQ(fec(notRtp), 0);
    EXPECT_EQ(fec({0xFE, 0, 0, 0, 5, 1, 0, 0, 0x00, 0x01, 0x00}), 0);
    for (int32_t e = 0; e < KXW_FRAGPOOL_ENTRIES; ++e) {
        EXPECT_EQ(buffer.GetPool().sequence[e] != -1 && buffer.GetPool().frameId[e] != 5, false)
            << e;
    }
    EXPECT_EQ(MBUFFERCount(ring.get()), 0);
}

// A group that stays incomplete expires once its first packet is 200 ms overdue (measured from
// the last release, on the stepped clock), and its received data goes out; repeated blocks do
// not count toward the group's k.
TEST_F(ReorderTest, IncompleteGroupExpires) {
    FECGROUPCODER sender;
    sender.Create();
    const auto first = encodeGroup(&sender, groupPackets(50, 180000), 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fec(first[static_cast<size_t>(i)]), 0);
    }
    EXPECT_EQ(MBUFFERCount(ring.get()), 4);
    // The next group starts 3000 ticks (33 ms at 90 kHz) after the last frame released.
    const auto second = encodeGroup(&sender, groupPackets(54, 192000), 2);
    EXPECT_EQ(fec(second[0]), 0);
    EXPECT_EQ(fec(second[1]), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fec(second[1]), 0);
    }
    gTicks += 200;
    EXPECT_EQ(fec(second[1]), 0);
    EXPECT_EQ(MBUFFERCount(ring.get()), 4);
    gTicks += 40;
    EXPECT_EQ(fec(second[1]), 0);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[5].info.timestamp, 195000);
    EXPECT_EQ(buffer.GetLastDelivered(), 55);
    sender.Release();
}

// Audio frames leave the buffer through their writers: AAC through the AU-header
// depacketizer, G.711 whole.
TEST_F(ReorderTest, AudioFramesAreWritten) {
    buffer.SetStreamInfo(kRtpCodecG711A, 0, 8000);
    buffer.SetLastDelivered(10);
    auto storeAudio = [this](const Bytes& bytes) {
        held = bytes;
        packet.Attach(held.data(), static_cast<int32_t>(held.size()));
        packet.ParseHeader();
        packet.ParseFragmentHeader(kRtpCodecG711A);
        buffer.StorePacket(&packet);
        return releaseAll();
    };
    // A frame already in the ring: out-of-order audio now waits for its turn.
    const Bytes first(160, 0x11);
    ASSERT_EQ(RtpWriteAudioPayload(first.data(), 160, 0, -1, ring.get()), 0);
    EXPECT_EQ(storeAudio(rtpPacket(12, 320, Bytes(160, 0xD5))), 0);
    EXPECT_EQ(storeAudio(rtpPacket(11, 160, Bytes(160, 0x55))), 2);
    auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].data, Bytes(160, 0x55));
    EXPECT_EQ(frames[2].info.timestamp, 320);
    // With an empty ring the oldest complete audio frame goes out without the order check.
    EXPECT_EQ(storeAudio(rtpPacket(20, 900, Bytes(160, 0x66))), 1);
    ring.drain();

    buffer.SetStreamInfo(kRtpCodecAac, 0, 16000);
    const uint8_t adts[7] = {0xFF, 0xF1, 0x60, 0x40, 0, 0x1F, 0xFC};
    buffer.SetAacParameters(adts, 13, 3, 3);
    Bytes aac = {0x00, 0x10, 0x00, 0x18, 1, 2, 3};
    EXPECT_EQ(storeAudio(rtpPacket(21, 1024, aac)), 1);
    frames = ring.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), 10u);
    EXPECT_EQ(frames[0].info.timestamp, 1024);
}

}  // namespace
