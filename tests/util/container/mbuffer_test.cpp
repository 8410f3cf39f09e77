#include "util/container/mbuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

constexpr int64_t kWrap33 = int64_t{1} << 33;

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

MBUFFERFrameInfo record(int64_t timestamp, uint32_t type = 1, int64_t timestamp2 = -1) {
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(type, &info);
    info.timestamp = timestamp;
    info.timestamp2 = timestamp2;
    return info;
}

// A copy-mode queue over its own area.
struct CopyQueue {
    explicit CopyQueue(int32_t size) { EXPECT_EQ(MBUFFERInit(nullptr, size, q.get()), 0); }
    ~CopyQueue() { MBUFFERReset(1, q.get()); }
    int32_t offsetOf(const uint8_t* p) const { return static_cast<int32_t>(p - q->data); }
    std::unique_ptr<MBUFFER> q = std::make_unique<MBUFFER>();
};

TEST(MbufferTest, HoldsAtMost127Frames) {
    // 127 one-byte frames fill the queue in both modes; the 128th write fails.
    CopyQueue copy(1024);
    MBUFFER external{};
    ASSERT_EQ(MBUFFERInit(nullptr, 0, &external), 0);
    const uint8_t one = 7;
    for (int i = 0; i < 127; ++i) {
        EXPECT_EQ(MBUFFERIsFull(copy.q.get()), 0);
        ASSERT_EQ(MBUFFERWrite(&one, 1, 1, copy.q.get()), 0) << i;
        ASSERT_EQ(MBUFFERWrite(&one, 1, 1, &external), 0) << i;
    }
    EXPECT_EQ(MBUFFERIsFull(copy.q.get()), 1);
    EXPECT_EQ(MBUFFERCount(copy.q.get()), 127);
    EXPECT_EQ(MBUFFERWrite(&one, 1, 1, copy.q.get()), -1);
    EXPECT_EQ(MBUFFERWrite(&one, 1, 0, &external), -1);
    EXPECT_EQ(MBUFFERCommit(copy.q.get()), -1);
    EXPECT_EQ(MBUFFERShrinkBack(0, copy.q.get()), -1);
    EXPECT_EQ(MBUFFERCount(&external), 127);
    // An append needs no slot.
    EXPECT_EQ(MBUFFERWrite(&one, 1, 0, copy.q.get()), 0);
    EXPECT_EQ(MBUFFERBackSize(copy.q.get()), 2);
    EXPECT_EQ(MBUFFERPop(copy.q.get()), 0);
    EXPECT_EQ(MBUFFERWrite(&one, 1, 1, copy.q.get()), 0);
}

TEST(MbufferTest, NewFramesGoAfterTheNewestOrToTheAreaStart) {
    // 100-byte area, one frame 0-60 with 50 bytes consumed: 30 bytes fit the tail at 60-90; 20
    // more see a tail of 10 and a head of 50 and go to 0-20.
    CopyQueue c(100);
    MBUFFER* q = c.q.get();
    EXPECT_EQ(MBUFFERFreeSpace(1, q), 99);
    const auto a = bytes(60, 0);
    ASSERT_EQ(MBUFFERWrite(a.data(), 60, 1, q), 0);
    EXPECT_EQ(MBUFFERConsume(50, q), 0);
    EXPECT_EQ(MBUFFERFrontSize(q), 10);
    EXPECT_EQ(c.offsetOf(MBUFFERFrontData(q)), 50);
    EXPECT_EQ(MBUFFERFreeSpace(1, q), 49);
    const auto b = bytes(30, 100);
    ASSERT_EQ(MBUFFERWrite(b.data(), 30, 1, q), 0);
    EXPECT_EQ(c.offsetOf(MBUFFERBackData(q)), 60);
    EXPECT_EQ(MBUFFERBackSize(q), 30);
    EXPECT_EQ(MBUFFERFreeSpace(1, q), 49);
    const auto d = bytes(20, 200);
    ASSERT_EQ(MBUFFERWrite(d.data(), 20, 1, q), 0);
    EXPECT_EQ(c.offsetOf(MBUFFERBackData(q)), 0);
    EXPECT_EQ(std::vector<uint8_t>(q->data, q->data + 20), d);
    // Now wrapped: the room is what lies between the newest end and the oldest start.
    EXPECT_EQ(MBUFFERFreeSpace(1, q), 50 - 20 - 1);
    const auto e = bytes(30, 50);
    EXPECT_EQ(MBUFFERWrite(e.data(), 30, 1, q), -1);
    EXPECT_EQ(MBUFFERWrite(e.data(), 29, 1, q), 0);
    EXPECT_EQ(MBUFFERFreeSpace(1, q), 0);
    EXPECT_EQ(MBUFFERCount(q), 4);
    EXPECT_EQ(std::vector<uint8_t>(MBUFFERFrontData(q), MBUFFERFrontData(q) + 10),
              std::vector<uint8_t>(a.begin() + 50, a.end()));
}

TEST(MbufferTest, AppendsExtendTheNewestFrame) {
    // An append that the tail cannot take and the head, less the newest frame, cannot either
    // fails; one that fits the head moves the newest frame to the area's start first.
    CopyQueue c(100);
    MBUFFER* q = c.q.get();
    const auto a = bytes(60, 0);
    const auto b = bytes(30, 100);
    EXPECT_EQ(MBUFFERWrite(b.data(), 30, 0, q), -1);  // nothing to append to
    MBUFFERWrite(a.data(), 60, 1, q);
    MBUFFERConsume(50, q);
    MBUFFERWrite(b.data(), 30, 1, q);
    EXPECT_EQ(MBUFFERFreeSpace(0, q), 19);
    EXPECT_EQ(MBUFFERWrite(b.data(), 30, 0, q), -1);
    EXPECT_EQ(MBUFFERBackSize(q), 30);
    EXPECT_EQ(MBUFFERWrite(b.data(), 9, 0, q), 0);  // fits the tail in place
    EXPECT_EQ(c.offsetOf(MBUFFERBackData(q)), 60);
    EXPECT_EQ(MBUFFERBackSize(q), 39);

    CopyQueue m(100);
    q = m.q.get();
    const auto big = bytes(70, 0);
    const auto mid = bytes(20, 100);
    const auto tail = bytes(15, 150);
    MBUFFERWrite(big.data(), 70, 1, q);
    MBUFFERWrite(mid.data(), 20, 1, q);
    EXPECT_EQ(MBUFFERConsume(70, q), 0);  // pops the first frame
    EXPECT_EQ(MBUFFERCount(q), 1);
    EXPECT_EQ(MBUFFERFreeSpace(0, q), 49);
    ASSERT_EQ(MBUFFERWrite(tail.data(), 15, 0, q), 0);
    EXPECT_EQ(m.offsetOf(MBUFFERFrontData(q)), 0);
    ASSERT_EQ(MBUFFERFrontSize(q), 35);
    std::vector<uint8_t> expected = mid;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(std::vector<uint8_t>(MBUFFERFrontData(q), MBUFFERFrontData(q) + 35), expected);
}

TEST(MbufferTest, ReserveLeavesHeadRoomInFrontOfNewFrames) {
    // With a reserve of 4 a new frame starts 4 bytes before its payload and counts them.
    CopyQueue c(64);
    MBUFFER* q = c.q.get();
    MBUFFERSetReserve(4, q);
    EXPECT_EQ(MBUFFERFreeSpace(1, q), 59);
    const auto p = bytes(10, 1);
    ASSERT_EQ(MBUFFERWrite(p.data(), 10, 1, q), 0);
    EXPECT_EQ(MBUFFERFrontSize(q), 14);
    EXPECT_EQ(std::vector<uint8_t>(q->data + 4, q->data + 14), p);
    EXPECT_EQ(MBUFFERWrite(p.data(), 5, 0, q), 0);  // appends take no reserve
    EXPECT_EQ(MBUFFERBackSize(q), 19);
    MBUFFERSetReserve(-3, q);
    EXPECT_EQ(q->reserve, 0);
}

TEST(MbufferTest, ShrinkBackSplitsTheNewestFrame) {
    // A 25-byte newest frame split at 10 leaves 10 bytes with its record and adds 15 bytes.
    CopyQueue c(256);
    MBUFFER* q = c.q.get();
    EXPECT_EQ(MBUFFERShrinkBack(10, q), 0);  // empty queue: an empty frame
    EXPECT_EQ(MBUFFERCount(q), 1);
    EXPECT_EQ(MBUFFERBackSize(q), 0);
    MBUFFERPop(q);
    const auto f = bytes(25, 0);
    const MBUFFERFrameInfo info = record(1234);
    ASSERT_EQ(MBUFFERWriteWithInfo(f.data(), 25, &info, q), 0);
    EXPECT_EQ(MBUFFERShrinkBack(10, q), 0);
    EXPECT_EQ(MBUFFERCount(q), 2);
    EXPECT_EQ(MBUFFERFrontSize(q), 10);
    EXPECT_EQ(MBUFFERFrontInfo(q)->timestamp, 1234);
    EXPECT_EQ(MBUFFERBackSize(q), 15);
    EXPECT_EQ(*MBUFFERBackData(q), 10);
    EXPECT_EQ(MBUFFERShrinkBack(99, q), 0);  // past the length: the new frame is empty
    EXPECT_EQ(MBUFFERBackSize(q), 0);
    EXPECT_EQ(MBUFFERCount(q), 3);

    MBUFFER ext{};
    MBUFFERInit(nullptr, 0, &ext);
    MBUFFERWrite(f.data(), 25, 1, &ext);
    EXPECT_EQ(MBUFFERShrinkBack(10, &ext), 0);
    EXPECT_EQ(MBUFFERFrontSize(&ext), 10);
    EXPECT_EQ(MBUFFERBackData(&ext), f.data() + 10);
    EXPECT_EQ(MBUFFERBackSize(&ext), 15);
}

TEST(MbufferTest, ConsumePopsAUsedUpFrame) {
    // Copy mode pops once the frame is used up (never past its end); external mode pops only on
    // an exact count, so an overshoot of a 6-byte frame stays.
    CopyQueue c(64);
    const auto f = bytes(6, 0);
    MBUFFERWrite(f.data(), 6, 1, c.q.get());
    MBUFFERWrite(f.data(), 6, 1, c.q.get());
    EXPECT_EQ(MBUFFERConsume(4, c.q.get()), 0);
    EXPECT_EQ(MBUFFERFrontSize(c.q.get()), 2);
    EXPECT_EQ(MBUFFERConsume(1000, c.q.get()), 0);
    EXPECT_EQ(MBUFFERCount(c.q.get()), 1);
    EXPECT_EQ(c.offsetOf(MBUFFERFrontData(c.q.get())), 6);

    MBUFFER ext{};
    MBUFFERInit(nullptr, 0, &ext);
    MBUFFERWrite(f.data(), 6, 1, &ext);
    EXPECT_EQ(MBUFFERConsume(10, &ext), 0);
    EXPECT_EQ(MBUFFERCount(&ext), 1);
    EXPECT_EQ(MBUFFERFrontSize(&ext), 0);
    ext.extConsumed = 0;
    EXPECT_EQ(MBUFFERConsume(4, &ext), 0);
    EXPECT_EQ(MBUFFERFrontData(&ext), f.data() + 4);
    EXPECT_EQ(MBUFFERConsume(2, &ext), 0);
    EXPECT_EQ(MBUFFERCount(&ext), 0);
    EXPECT_EQ(MBUFFERConsume(1, &ext), -1);
    EXPECT_EQ(MBUFFERPop(&ext), -1);
}

TEST(MbufferTest, EmptyQueueQueriesGiveNothing) {
    // Front and back queries on an empty queue return null, 0 or -1.
    CopyQueue c(32);
    MBUFFER* q = c.q.get();
    MBUFFERFrameInfo info{};
    EXPECT_EQ(MBUFFERFrontData(q), nullptr);
    EXPECT_EQ(MBUFFERFrontSize(q), 0);
    EXPECT_EQ(MBUFFERFrontInfo(q), nullptr);
    EXPECT_EQ(MBUFFERGetFrontInfo(&info, q), -1);
    EXPECT_EQ(MBUFFERBackData(q), nullptr);
    EXPECT_EQ(MBUFFERBackSize(q), 0);
    EXPECT_EQ(MBUFFERBackInfo(q), nullptr);
    EXPECT_EQ(MBUFFERBackPrevInfo(q), nullptr);
    EXPECT_EQ(MBUFFERGetBackInfo(&info, q), -1);
    EXPECT_EQ(MBUFFERGetBackPrevInfo(&info, q), -1);
    EXPECT_EQ(MBUFFERCheckFrontFlag(q), -1);
    EXPECT_EQ(MBUFFERDropBack(1, q), -1);
    EXPECT_EQ(MBUFFERBackSkipHead(1, q), -1);
    EXPECT_EQ(MBUFFERPop(q), -1);
    EXPECT_EQ(MBUFFERBackIndex(q), 127);
    EXPECT_EQ(MBUFFERPrevIndex(0), 127);
    EXPECT_EQ(MBUFFERPrevIndex(5), 4);
    EXPECT_EQ(MBUFFERInit(nullptr, -1, q), -1);
}

TEST(MbufferTest, BackOperationsActOnTheNewestFrame) {
    // WriteFrame's record, back records, skip-head, drop-back and the untyped count.
    CopyQueue c(128);
    MBUFFER* q = c.q.get();
    const auto f = bytes(8, 0);
    ASSERT_EQ(MBUFFERWriteFrame(f.data(), 8, q), 0);
    const MBUFFERFrameInfo* first = MBUFFERBackInfo(q);
    EXPECT_EQ(first->dataLen, 8);
    EXPECT_EQ(MBUFFERFrameGetType(first), 1u);
    EXPECT_EQ(first->flags, 1u << 29);
    EXPECT_EQ(first->timestamp, -1);
    EXPECT_EQ(first->timestamp2, -1);
    EXPECT_EQ(MBUFFERBackPrevInfo(q), nullptr);
    MBUFFERWrite(f.data(), 8, 1, q);
    MBUFFERFrameInfo untyped = record(50, 0);
    MBUFFERSetBackInfo(&untyped, q);
    MBUFFERSetBackBit28(1, q);
    EXPECT_EQ(MBUFFERFrameGetBit28(MBUFFERBackInfo(q)), 1);
    EXPECT_EQ(MBUFFERBackPrevInfo(q), first);
    EXPECT_EQ(MBUFFERCountUntyped(q), 1);
    MBUFFERFrameInfo out{};
    EXPECT_EQ(MBUFFERGetBackPrevInfo(&out, q), 0);
    EXPECT_EQ(out.dataLen, 8);
    EXPECT_EQ(MBUFFERBackSkipHead(3, q), 0);
    EXPECT_EQ(MBUFFERBackSize(q), 5);
    EXPECT_EQ(*MBUFFERBackData(q), 3);
    EXPECT_EQ(MBUFFERBackSkipHead(50, q), 0);
    EXPECT_EQ(MBUFFERBackSize(q), 0);
    EXPECT_EQ(MBUFFERDropBack(0, q), 0);
    EXPECT_EQ(MBUFFERCount(q), 2);
    EXPECT_EQ(MBUFFERDropBack(1, q), 0);
    EXPECT_EQ(MBUFFERCount(q), 1);
    EXPECT_EQ(MBUFFERBackSize(q), 8);
    EXPECT_EQ(MBUFFERDropBack(1, q), 0);
    EXPECT_EQ(MBUFFERCount(q), 0);
}

TEST(MbufferTest, CommitPublishesBytesWrittenInPlace) {
    // A producer that fills the write slot itself commits it; the next slot starts at its end.
    CopyQueue c(64);
    MBUFFER* q = c.q.get();
    const int32_t w = q->writeIndex.load();
    std::memcpy(q->data, "abcd", 4);
    q->start[w] = 0;
    q->end[w] = 4;
    EXPECT_EQ(MBUFFERCommit(q), 0);
    EXPECT_EQ(MBUFFERCount(q), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(MBUFFERFrontData(q)), 4), "abcd");
    EXPECT_EQ(q->start[q->writeIndex.load()].load(), 4);
    EXPECT_EQ(q->end[q->writeIndex.load()].load(), 4);
}

TEST(MbufferTest, CommitAfterCopiedFramesPublishesAnEmptyFrame) {
    // Frames written by copy leave no bytes in the write slot: a commit adds an empty frame
    // after the newest, and later writes never land on the frames still queued.
    CopyQueue c(64);
    MBUFFER* q = c.q.get();
    ASSERT_EQ(MBUFFERWrite(reinterpret_cast<const uint8_t*>("first"), 5, 1, q), 0);
    ASSERT_EQ(MBUFFERWrite(reinterpret_cast<const uint8_t*>("second"), 6, 1, q), 0);
    ASSERT_EQ(MBUFFERCommit(q), 0);
    EXPECT_EQ(MBUFFERCount(q), 3);
    EXPECT_EQ(MBUFFERBackSize(q), 0);
    ASSERT_EQ(MBUFFERWrite(reinterpret_cast<const uint8_t*>("third"), 5, 1, q), 0);
    const char* expected[] = {"first", "second", "", "third"};
    for (const char* want : expected) {
        ASSERT_EQ(MBUFFERFrontSize(q), static_cast<int32_t>(std::strlen(want)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(MBUFFERFrontData(q)), std::strlen(want)),
                  want);
        ASSERT_EQ(MBUFFERPop(q), 0);
    }

    // Slots are reused every 128 frames: a commit after many frames never publishes the bytes
    // of the frame that used the write slot before.
    CopyQueue cycled(4096);
    q = cycled.q.get();
    for (int i = 0; i < 200; ++i) {
        const uint8_t frame[3] = {static_cast<uint8_t>(i), 1, 2};
        ASSERT_EQ(MBUFFERWrite(frame, 3, 1, q), 0) << i;
        ASSERT_EQ(MBUFFERPop(q), 0);
    }
    ASSERT_EQ(MBUFFERCommit(q), 0);
    EXPECT_EQ(MBUFFERCount(q), 1);
    EXPECT_EQ(MBUFFERFrontSize(q), 0);
}

TEST(MbufferTest, TimestampsUnwrapAcrossThe33BitWrap) {
    // 2^33 - 900 then 900 comes out 1800 ticks later and the clock goes on from there; a step
    // of 20 s (over the 16 s window) is mapped with the previous segment's offset.
    CopyQueue c(4096);
    MBUFFER* q = c.q.get();
    const uint8_t one = 0;
    struct Step {
        int64_t raw;
        uint32_t type;
        int64_t expected;
    };
    const int64_t start = kWrap33 - 900;
    const Step steps[] = {
        {start, 1, start},
        {start + 450, 1, start + 450},
        {900, 1, start + 1800},
        {300, 2, 300},  // markers pass unchanged
        {3900, 1, start + 4800},
        {3900 + 1800000, 1, 3900 + 1800000},  // the previous segment had offset 0
        {4900, 1, start + 5800},
        {-1, 1, -1},  // unknown stays unknown
        {5900, 1, start + 6800},
    };
    for (const Step& s : steps) {
        const MBUFFERFrameInfo info = record(s.raw, s.type, s.raw == -1 ? -1 : s.raw + 10);
        ASSERT_EQ(MBUFFERWriteWithInfo(&one, 1, &info, q), 0);
    }
    EXPECT_EQ(q->lastIn.load(), start);
    for (const Step& s : steps) {
        MBUFFERFrameInfo out{};
        ASSERT_EQ(MBUFFERGetFrontInfo(&out, q), 0);
        EXPECT_EQ(out.timestamp, s.expected) << s.raw;
        EXPECT_EQ(out.timestamp2, s.raw == -1 ? -1 : s.expected + 10) << s.raw;
        EXPECT_EQ(MBUFFERFrontInfo(q)->timestamp, s.raw);  // the stored record stays raw
        MBUFFERPop(q);
    }
}

TEST(MbufferTest, JumpsUseThePreviousSegmentAfterAWrap) {
    // After a wrap the previous segment is the one before it: a later jump gets its offset.
    CopyQueue c(4096);
    MBUFFER* q = c.q.get();
    const uint8_t one = 0;
    const int64_t start = kWrap33 - 900;
    const int64_t raws[] = {start, 900, 900 + 1800000};
    const int64_t expected[] = {start, start + 1800, 900 + 1800000};
    for (int64_t raw : raws) {
        const MBUFFERFrameInfo info = record(raw);
        MBUFFERWriteWithInfo(&one, 1, &info, q);
    }
    for (int64_t want : expected) {
        MBUFFERFrameInfo out{};
        MBUFFERGetFrontInfo(&out, q);
        EXPECT_EQ(out.timestamp, want);
        MBUFFERPop(q);
    }
    EXPECT_EQ(q->prevIn.load(), 900 + 1800000);
    EXPECT_EQ(q->lastIn.load(), 900);
    EXPECT_EQ(q->lastOut.load(), start + 1800);
    MBUFFERReset(0, q);
    EXPECT_EQ(q->lastIn.load(), -1);
    EXPECT_EQ(q->prevOut.load(), -1);
}

TEST(MbufferTest, CopyFrontRescalesTheTimestamps) {
    // From time base 1000 to 90 000, timestamp 40 becomes 3600 and a timestamp2 of -1 stays;
    // the source keeps its frame and the destination's unwrap state starts there.
    CopyQueue src(64);
    CopyQueue dst(64);
    MBUFFERSetTimeBase(1000, src.q.get());
    EXPECT_EQ(MBUFFERGetTimeBase(src.q.get()), 1000);
    EXPECT_EQ(MBUFFERGetTimeBase(dst.q.get()), 90000);
    MBUFFERFrameInfo out{};
    EXPECT_EQ(MBUFFERCopyFront(dst.q.get(), 1, src.q.get()), -1);  // empty source
    const auto f = bytes(12, 5);
    const MBUFFERFrameInfo info = record(40);
    MBUFFERWriteWithInfo(f.data(), 12, &info, src.q.get());
    EXPECT_EQ(MBUFFERCopyFront(dst.q.get(), 1, src.q.get()), 0);
    EXPECT_EQ(MBUFFERCount(src.q.get()), 1);
    ASSERT_EQ(MBUFFERCount(dst.q.get()), 1);
    EXPECT_EQ(MBUFFERFrontInfo(dst.q.get())->timestamp, 3600);
    EXPECT_EQ(MBUFFERFrontInfo(dst.q.get())->timestamp2, -1);
    EXPECT_EQ(dst.q->lastIn.load(), 3600);
    EXPECT_EQ(
        std::vector<uint8_t>(MBUFFERFrontData(dst.q.get()), MBUFFERFrontData(dst.q.get()) + 12), f);
    EXPECT_EQ(MBUFFERCopyFront(dst.q.get(), 0, src.q.get()), 0);  // appended
    EXPECT_EQ(MBUFFERCount(dst.q.get()), 1);
    EXPECT_EQ(MBUFFERFrontSize(dst.q.get()), 24);
    // Three more 12-byte frames fill 24-60 of the 64-byte area; the tail of 4 then refuses.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MBUFFERCopyFront(dst.q.get(), 1, src.q.get()), 0);
    }
    EXPECT_EQ(MBUFFERFreeSpace(1, dst.q.get()), 3);
    EXPECT_EQ(MBUFFERCopyFront(dst.q.get(), 1, src.q.get()), -1);
    EXPECT_EQ(MBUFFERCount(dst.q.get()), 4);
    EXPECT_EQ(MBUFFERCopyFront(nullptr, 1, src.q.get()), -1);
    EXPECT_EQ(MBUFFERCopyFront(dst.q.get(), 1, nullptr), -1);
    EXPECT_EQ(MBUFFERGetFrontInfo(&out, dst.q.get()), 0);
    EXPECT_EQ(out.timestamp, 3600);
}

TEST(MbufferTest, ContainsPointerCoversTheFramesAfterTheOldest) {
    // A pointer into the second or third frame is inside; one into the oldest or the free part
    // is not; the test follows the data across the wrap.
    CopyQueue c(100);
    MBUFFER* q = c.q.get();
    const auto f = bytes(30, 0);
    MBUFFERWrite(f.data(), 30, 1, q);  // 0-30
    MBUFFERWrite(f.data(), 30, 1, q);  // 30-60
    MBUFFERWrite(f.data(), 20, 1, q);  // 60-80
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 10, q), 0);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 30, q), -1);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 79, q), -1);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 80, q), 0);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 95, q), 0);
    MBUFFERPop(q);
    MBUFFERWrite(f.data(), 25, 1, q);  // tail of 20 is too small: 0-25
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 65, q), -1);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 90, q), -1);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 10, q), -1);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 25, q), 0);
    EXPECT_EQ(MBUFFERContainsPointer(q->data + 40, q), 0);  // in the oldest frame
}

TEST(MbufferTest, RecordAccessorsReadAndWriteTheirBits) {
    // Each single-flag accessor touches only its bit; type and extra values follow their bits.
    using Get = int (*)(const MBUFFERFrameInfo*);
    using Set = int (*)(int, MBUFFERFrameInfo*);
    const struct {
        int bit;
        Get get;
        Set set;
    } bits[] = {
        {20, MBUFFERFrameGetBit20, MBUFFERFrameSetBit20},
        {21, MBUFFERFrameGetBit21, MBUFFERFrameSetBit21},
        {22, MBUFFERFrameGetBit22, MBUFFERFrameSetBit22},
        {23, MBUFFERFrameGetBit23, MBUFFERFrameSetBit23},
        {24, MBUFFERFrameGetBit24, MBUFFERFrameSetBit24},
        {25, MBUFFERFrameGetBit25, MBUFFERFrameSetBit25},
        {26, MBUFFERFrameGetBit26, MBUFFERFrameSetBit26},
        {27, MBUFFERFrameGetBit27, MBUFFERFrameSetBit27},
        {28, MBUFFERFrameGetBit28, MBUFFERFrameSetBit28},
    };
    for (const auto& b : bits) {
        MBUFFERFrameInfo info{};
        info.flags = 0xA00FFFFFu;
        EXPECT_EQ(b.get(&info), 0) << b.bit;
        EXPECT_EQ(b.set(1, &info), 0);
        EXPECT_EQ(info.flags, 0xA00FFFFFu | (1u << b.bit)) << b.bit;
        EXPECT_EQ(b.get(&info), 1) << b.bit;
        b.set(0, &info);
        EXPECT_EQ(info.flags, 0xA00FFFFFu) << b.bit;
    }
    MBUFFERFrameInfo info{};
    info.flags = 0x1FFFFFFFu;
    MBUFFERFrameSetType(6, &info);
    EXPECT_EQ(MBUFFERFrameGetType(&info), 6u);
    EXPECT_EQ(info.flags & 0x1FFFFFFFu, 0x1FFFFFFFu);
    info.flags = 0;
    MBUFFERFrameSetExtra32(-5, &info);
    EXPECT_EQ(info.extra, -5);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&info), -1);
    MBUFFERFrameSetBit24(1, &info);
    MBUFFERFrameSetExtra32(0x12345678, &info);
    EXPECT_EQ(MBUFFERFrameGetExtra32(&info), 0x12345678);
    EXPECT_EQ(MBUFFERFrameGetExtra64(&info), -1);
    MBUFFERFrameSetExtra64(int64_t{1} << 40, &info);
    MBUFFERFrameSetBit25(1, &info);
    EXPECT_EQ(MBUFFERFrameGetExtra64(&info), int64_t{1} << 40);
}

TEST(MbufferTest, CheckFrontFlagCopiesTheExtraIntoTheMark) {
    // With bit 24 the low 32 bits of extra become the mark; without it -1 and the mark stays.
    CopyQueue c(32);
    MBUFFER* q = c.q.get();
    const uint8_t one = 1;
    MBUFFERFrameInfo info = record(0);
    MBUFFERWriteWithInfo(&one, 1, &info, q);
    MBUFFERSetFrontMark(9, q);
    EXPECT_EQ(MBUFFERCheckFrontFlag(q), -1);
    EXPECT_EQ(q->mark, 9);
    MBUFFERPop(q);
    MBUFFERFrameSetBit24(1, &info);
    info.extra = 0x700000042;
    MBUFFERWriteWithInfo(&one, 1, &info, q);
    EXPECT_EQ(MBUFFERCheckFrontFlag(q), 0);
    EXPECT_EQ(q->mark, 0x42);
}

TEST(MbufferTest, FilesTakeAndGiveWholeFrames) {
    // Frames read from a file and written back; ranges outside the oldest frame fail.
    const std::string dir = testenv::makeTempDir("mbuffer");
    const std::string in = dir + "/in";
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(KXWWriteU32BEToFile(0x41424344, f), 4);
    std::fputs("efgh", f);
    std::fclose(f);

    CopyQueue c(64);
    MBUFFER* q = c.q.get();
    MBUFFERSetReserve(2, q);
    f = std::fopen(in.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MBUFFERWriteFromFile(f, 6, q), 0);
    EXPECT_EQ(MBUFFERFrontSize(q), 6);  // the reserve is not counted
    EXPECT_EQ(c.offsetOf(MBUFFERFrontData(q)), 2);
    EXPECT_EQ(MBUFFERWriteFromFile(f, 6, q), -1);  // only 2 bytes left in the file
    EXPECT_EQ(MBUFFERCount(q), 1);
    std::fclose(f);

    const std::string out = dir + "/out";
    f = std::fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MBUFFERFrontToFile(4, f, q), 0);
    EXPECT_EQ(MBUFFERFrontPartToFile(1, 2, f, q), 0);
    EXPECT_EQ(MBUFFERFrontHeadToFile(1, f, q), 0);
    EXPECT_EQ(MBUFFERFrontToFile(7, f, q), -1);
    EXPECT_EQ(MBUFFERFrontPartToFile(5, 2, f, q), -1);
    EXPECT_EQ(MBUFFERFrontHeadToFile(7, f, q), -1);
    EXPECT_EQ(MBUFFERPopToFile(f, q), 0);
    EXPECT_EQ(MBUFFERCount(q), 0);
    EXPECT_EQ(MBUFFERPopToFile(f, q), 0);
    EXPECT_EQ(MBUFFERFrontToFile(0, f, q), -1);
    std::fclose(f);
    EXPECT_EQ(testenv::readFile(out), "efBCAABCDef");

    MBUFFER ext{};
    MBUFFERInit(nullptr, 0, &ext);
    uint8_t target[4] = {};
    ext.extData[0] = target;
    f = std::fopen(in.c_str(), "rb");
    EXPECT_EQ(MBUFFERWriteFromFile(f, 4, &ext), 0);
    std::fclose(f);
    EXPECT_EQ(MBUFFERFrontSize(&ext), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(target), 4), "ABCD");
}

TEST(MbufferTest, LentAreaIsNotFreed) {
    // A queue over the caller's area lets it go on Reset without freeing it.
    std::vector<uint8_t> area(32);
    MBUFFER q{};
    ASSERT_EQ(MBUFFERInit(area.data(), 32, &q), 0);
    const uint8_t v = 9;
    MBUFFERWrite(&v, 1, 1, &q);
    EXPECT_EQ(area[0], 9);
    EXPECT_EQ(MBUFFERReset(1, &q), 0);
    EXPECT_EQ(q.data, nullptr);
    EXPECT_EQ(q.areaSize, 0);
    EXPECT_EQ(MBUFFERCount(&q), 0);
    EXPECT_EQ(MBUFFERWrite(&v, 1, 1, &q), -1);
}

}  // namespace
