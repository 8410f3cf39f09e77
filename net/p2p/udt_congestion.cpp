#include "net/p2p/udt_congestion.h"

#include <sys/uio.h>
#include <udt/packet.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kMaxSeqNo = 0x7FFFFFFF;
constexpr int32_t kSeqThreshold = 0x3FFFFFFF;
// A jump wider than any flow window is no gap of ours (a stray or corrupt packet).
constexpr size_t kMaxGap = 8192;
// Entries of one loss report (each a number, or a range as two), well inside one packet.
constexpr size_t kMaxReportWords = 256;
constexpr uint32_t kLossReportHeader = 0x80000000u | (3u << 16);  // control packet, type 3
constexpr uint32_t kRangeFlag = 0x80000000u;

int seqCompare(int32_t a, int32_t b) {
    return std::abs(a - b) < kSeqThreshold ? a - b : b - a;
}

int32_t nextSeq(int32_t s) {
    return s == kMaxSeqNo ? 0 : s + 1;
}

// CCC::sendCustomMsg sends a control packet of the library's own CPacket type, whose
// constructor the shared library does not export. This record has CPacket's layout as the
// installed packet.h declares it (four header references, the data reference, the header, the
// two-part vector): the library fills in the peer's socket id through the id reference, turns
// the header and the loss list into network order and sends both parts.
struct ControlPacket {
    int32_t* seqNo;
    int32_t* msgNo;
    int32_t* timeStamp;
    int32_t* id;
    char** data;
    uint32_t header[4];
    iovec vector[2];
    int32_t pad;

    ControlPacket(uint32_t* words, size_t count)
        : seqNo(reinterpret_cast<int32_t*>(&header[0])),
          msgNo(reinterpret_cast<int32_t*>(&header[1])),
          timeStamp(reinterpret_cast<int32_t*>(&header[2])),
          id(reinterpret_cast<int32_t*>(&header[3])),
          data(reinterpret_cast<char**>(&vector[1].iov_base)),
          header{kLossReportHeader, 0, 0, 0},
          vector{{header, sizeof(header)}, {words, count * sizeof(uint32_t)}},
          pad(0) {}
};
static_assert(sizeof(ControlPacket) == sizeof(CPacket), "CPacket's layout changed");

}  // namespace

void UdtTunnelCongestion::init() {
    // The window alone paces the sender, as acknowledgements come back.
    m_dPktSndPeriod = 0.0;
    m_dCWndSize = kStartWindow;
    // The sender frees its send buffer, and learns of room in this end's receive buffer, only
    // on full acknowledgements, which UDT sends every 10 ms by default: one buffer of each per
    // 10 ms held the tunnel near 35 MB/s on any path. A full acknowledgement every
    // kAckIntervalPackets packets as well keeps both open on a fast path.
    setACKInterval(kAckIntervalPackets);
}

void UdtTunnelCongestion::onACK(int32_t) {
    if (m_dCWndSize < kMaxWindow) {
        m_dCWndSize = std::min(kMaxWindow, m_dCWndSize + 1.0);
    }
    // Acknowledgements of our own data keep arriving while the peer's data is stalled behind a
    // gap, so this is where a gap whose report was lost gets reported again.
    repeatDueGaps(Clock::now());
}

void UdtTunnelCongestion::onTimeout() {
    m_dCWndSize = std::max(kMinWindow, m_dCWndSize / 2);
}

void UdtTunnelCongestion::onPktReceived(const CPacket* packet) {
    const int32_t seq = packet->m_iSeqNo;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started) {
            m_started = true;
            m_next = nextSeq(seq);
            return;
        }
        const int ahead = seqCompare(seq, m_next);
        if (ahead == 0) {
            m_next = nextSeq(seq);
        } else if (ahead > 0 && static_cast<size_t>(ahead) <= kMaxGap) {
            // UDT reports this gap itself right now; ours are the later reports.
            for (int32_t s = m_next; s != seq && m_missing.size() < kMaxGap; s = nextSeq(s)) {
                m_missing.emplace(s, now);
            }
            m_next = nextSeq(seq);
        } else if (ahead < 0) {
            m_missing.erase(seq);
        }
    }
    repeatDueGaps(now);
}

void UdtTunnelCongestion::repeatDueGaps(Clock::time_point now) {
    std::vector<uint32_t> words;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_missing.empty()) {
            return;
        }
        const auto interval = std::chrono::microseconds(std::max(2 * m_iRTT, kRepeatFloorUs));
        int32_t rangeStart = 0;
        int32_t rangeEnd = 0;
        bool open = false;
        auto flush = [&] {
            if (!open) {
                return;
            }
            if (rangeStart == rangeEnd) {
                words.push_back(static_cast<uint32_t>(rangeStart));
            } else {
                words.push_back(static_cast<uint32_t>(rangeStart) | kRangeFlag);
                words.push_back(static_cast<uint32_t>(rangeEnd));
            }
            open = false;
        };
        for (auto& [seq, reported] : m_missing) {
            if (words.size() + 2 > kMaxReportWords) {
                break;
            }
            if (now - reported < interval) {
                flush();
                continue;
            }
            reported = now;
            if (open && seq == nextSeq(rangeEnd)) {
                rangeEnd = seq;
                continue;
            }
            flush();
            rangeStart = seq;
            rangeEnd = seq;
            open = true;
        }
        flush();
        if (words.empty()) {
            return;
        }
    }
    ControlPacket report(words.data(), words.size());
    // Only the library reads the record, through its own type.
    CPacket* packet = static_cast<CPacket*>(static_cast<void*>(&report));
    sendCustomMsg(*packet);
}
