#include "net/rtp/kxrtpsourcestats.h"

#include <algorithm>

void RTPSOURCESTATS::Init(uint16_t seq) {
    baseSeq = seq;
    maxSeq = seq;
    badSeq = RTP_SEQ_MOD + 1;
    cycles = 0;
    received = 0;
    receivedPrior = 0;
    expectedPrior = 0;
}

int RTPSOURCESTATS::Update(uint16_t seq) {
    const uint16_t udelta = static_cast<uint16_t>(seq - maxSeq);
    if (probation > 0) {
        // A new source counts once MIN_SEQUENTIAL packets came in order.
        if (seq == static_cast<uint16_t>(maxSeq + 1)) {
            --probation;
            maxSeq = seq;
            if (probation == 0) {
                Init(seq);
                ++received;
                return 1;
            }
        } else {
            probation = MIN_SEQUENTIAL - 1;
            maxSeq = seq;
        }
        return 0;
    }
    if (udelta < MAX_DROPOUT) {
        // In order, with a permissible gap.
        if (seq < maxSeq) {
            cycles += RTP_SEQ_MOD;
        }
        maxSeq = seq;
    } else if (udelta <= RTP_SEQ_MOD - MAX_MISORDER) {
        // A very large jump: two packets in a row after it mean the sender restarted.
        if (seq == badSeq) {
            Init(seq);
        } else {
            badSeq = (seq + 1u) & (RTP_SEQ_MOD - 1);
            return 0;
        }
    }
    // Otherwise a duplicate or a packet reordered by a few places: counted, nothing moves.
    ++received;
    return 1;
}

RTPSOURCESTATS::Report RTPSOURCESTATS::MakeReport() {
    Report r{};
    r.extendedHighest = cycles + maxSeq;
    const uint32_t expected = r.extendedHighest - baseSeq + 1;
    r.expectedInterval = static_cast<int32_t>(expected - expectedPrior);
    r.receivedInterval = static_cast<int32_t>(received - receivedPrior);
    expectedPrior = expected;
    receivedPrior = received;
    const int64_t lostInterval =
        static_cast<int64_t>(r.expectedInterval) - static_cast<int64_t>(r.receivedInterval);
    if (r.expectedInterval > 0 && lostInterval > 0) {
        r.fractionLost =
            static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / r.expectedInterval));
    }
    // The field is a signed 24-bit count: duplicates can make it negative, and a long loss
    // must not wrap into a small number.
    const int64_t lost = static_cast<int64_t>(expected) - static_cast<int64_t>(received);
    const int64_t clamped = std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF);
    r.cumulativeLost = static_cast<uint32_t>(clamped) & 0xFFFFFF;
    return r;
}
