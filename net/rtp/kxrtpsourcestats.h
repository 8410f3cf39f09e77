#pragma once

#include <cstdint>

// Per-source sequence state of one RTP track, kept the way RFC 3550 (appendix A.1) keeps it,
// and the figures of the receiver report built from it. Transit and jitter stay 0: the
// devices do not look at them.
//
// Reordering of more than 10 packets is taken for a restart of the sequence (the RFC allows
// 100), so a device that restarts its numbering is followed quickly.
struct RTPSOURCESTATS {
    static constexpr uint32_t MAX_DROPOUT = 3000;
    static constexpr uint32_t MAX_MISORDER = 10;
    static constexpr uint32_t MIN_SEQUENTIAL = 2;
    static constexpr uint32_t RTP_SEQ_MOD = 65536;

    uint16_t maxSeq = 0;         // highest sequence number seen
    uint32_t cycles = 0;         // wraps of the sequence number, in units of 65536
    uint32_t baseSeq = 0;        // first sequence number of the current run
    uint32_t badSeq = 65537;     // the number after a large jump, to accept a restart
    uint32_t probation = 0;      // packets still needed before a new source counts
    uint32_t received = 0;       // packets counted
    uint32_t expectedPrior = 0;  // expected packets at the last report
    uint32_t receivedPrior = 0;  // received packets at the last report
    uint32_t transit = 0;
    uint32_t jitter = 0;

    // Starts a run at `seq`: base and highest = seq, no bad number, counts 0.
    void Init(uint16_t seq);
    // The RFC's update_seq: 1 when the packet counts as valid, 0 while a new source is on
    // probation or after a jump that has not been confirmed.
    int Update(uint16_t seq);

    // One receiver-report block's figures, moving the priors on to now.
    struct Report {
        uint32_t extendedHighest;
        int32_t expectedInterval;
        int32_t receivedInterval;
        uint8_t fractionLost;
        uint32_t cumulativeLost;  // 24 bits, signed and clamped as the RFC asks
    };
    Report MakeReport();
};
