#pragma once

#include <udt/ccc.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

// The congestion control of the tunnel's UDT sockets (set with the UDT_CC option).
//
// UDT's own control slows its sending rate down on every loss report. The paths a tunnel
// crosses reorder datagrams (each overtaken datagram is reported lost at once) and lose some
// on radio links that are not congested, so under a few per cent of either the rate falls to a
// hundred packets a second and stays there. Here the sender keeps a window instead: it grows
// with every acknowledgement up to the flow window and is halved only when nothing has been
// acknowledged for a whole expiry period (UDT's timeout).
//
// UDT 4.11 also reports a gap only once, when it opens, and leaves its recovery to the sender's
// expiry timer. That timer restarts on every packet heard from the peer, so while the other
// direction carries data a lost loss report is never recovered and this direction stalls. The
// receiving end therefore tracks its own gaps and reports each one again every
// kRepeatFloorUs or two round trips, whichever is longer, as an ordinary loss report.
class UdtTunnelCongestion : public CCC {
public:
    // The window's bounds in packets. On a fast path a whole window reaches the receiver before
    // its UDT thread reads any of it, so the upper bound stays inside what the receive buffer
    // of the tunnel's UDP socket holds: 131072 bytes take 113 datagrams of 1392 bytes, and the
    // kernel gives the room of datagrams already read back only a quarter of the buffer at a
    // time. 192 overflowed it on loopback (a fifth of the packets dropped and sent again, the
    // tunnel at 10-20 MB/s); 80 still lost a datagram now and then.
    static constexpr double kMinWindow = 16;
    static constexpr double kMaxWindow = 64;
    static constexpr double kStartWindow = 32;
    // The shortest time between two reports of the same gap.
    static constexpr int kRepeatFloorUs = 50000;
    // Packets received between two full acknowledgements (besides UDT's 10 ms timer): a quarter
    // of the largest window, so that the window keeps moving while an acknowledgement is on its
    // way.
    static constexpr int kAckIntervalPackets = 16;

    void init() override;
    void onACK(int32_t ack) override;
    void onTimeout() override;
    void onPktReceived(const CPacket* packet) override;

private:
    using Clock = std::chrono::steady_clock;
    // Reports the gaps whose last report is older than the repeat interval.
    void repeatDueGaps(Clock::time_point now);

    std::mutex m_lock;
    bool m_started = false;
    int32_t m_next = 0;  // the sequence number after the highest one received
    std::map<int32_t, Clock::time_point> m_missing;  // gap -> time of its last report
};
