#pragma once

// Receive sessions of the RTP tests: a description, a sender standing in for the server on
// loopback, and a way to hand a datagram to a UDP track without its socket.

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "net/rtp/kxfeccodec.h"
#include "net/rtp/kxrtprecvsession.h"
#include "net/rtsp/kxsdp.h"
#include "util/net/kxudpclient.h"

namespace rtptest {

inline SDPINFO makeSdp(int32_t videoClock = 90000, int32_t audioClock = 8000) {
    SDPINFO sdp;
    sdp.videoClockRate = videoClock;
    sdp.audioClockRate = audioClock;
    return sdp;
}

// Processes the bytes as if the track's RTP socket had just received them (UDP session).
inline int injectUdp(RTPRECVSESSION* session, int32_t track, const std::vector<uint8_t>& bytes) {
    RTPRECVCHANNEL* c = session->GetTrack(track);
    if (c == nullptr || c->packet.buffer.data == nullptr ||
        bytes.size() > static_cast<size_t>(c->packet.buffer.size)) {
        return -100;
    }
    KXWByteBufferRewind(&c->packet.buffer);
    std::memcpy(c->packet.buffer.data, bytes.data(), bytes.size());
    c->packet.buffer.pos = static_cast<int32_t>(bytes.size());
    return session->ProcessPacket(track);
}

// The server side of one track on loopback: an RTP and an RTCP socket that send to the
// session's ports and receive what the session sends back (punches, ACKs, reports).
class UdpServerTrack {
public:
    UdpServerTrack() {
        rtp.Create(0, 0);
        rtcp.Create(0, 0);
        rtp.SetTimeout(60000, 1);
        rtcp.SetTimeout(60000, 1);
    }
    int rtpPort() const { return port(rtp); }
    int rtcpPort() const { return port(rtcp); }
    void target(int sessionRtpPort, int sessionRtcpPort) {
        rtp.SetPeer(sessionRtpPort, "127.0.0.1");
        rtcp.SetPeer(sessionRtcpPort, "127.0.0.1");
    }
    int send(const std::vector<uint8_t>& bytes) {
        return rtp.SendTo(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Every datagram waiting on the RTCP socket.
    std::vector<std::vector<uint8_t>> receiveRtcp() {
        std::vector<std::vector<uint8_t>> out;
        uint8_t buffer[2048];
        for (;;) {
            const int n = rtcp.Recv(buffer, sizeof(buffer));
            if (n < 0) {
                break;
            }
            out.emplace_back(buffer, buffer + n);
        }
        return out;
    }

    KX_UDPCLIENT rtp;
    KX_UDPCLIENT rtcp;

private:
    static int port(const KX_UDPCLIENT& socket) {
        int p = -1;
        socket.GetLocalAddress(nullptr, 0, &p);
        return p;
    }
};

// H.264 FU-A fragments of one NAL unit, at most `maxPayload` bytes of it per packet.
inline std::vector<std::vector<uint8_t>> fuAFragments(const std::vector<uint8_t>& nal,
                                                      size_t maxPayload) {
    std::vector<std::vector<uint8_t>> out;
    if (nal.size() <= maxPayload) {
        out.push_back(nal);
        return out;
    }
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | 28);
    for (size_t at = 1; at < nal.size(); at += maxPayload) {
        const size_t end = std::min(nal.size(), at + maxPayload);
        const uint8_t header = static_cast<uint8_t>(
            (at == 1 ? 0x80 : 0) | (end == nal.size() ? 0x40 : 0) | (nal[0] & 0x1F));
        std::vector<uint8_t> p = {indicator, header};
        p.insert(p.end(), nal.begin() + static_cast<long>(at),
                 nal.begin() + static_cast<long>(end));
        out.push_back(p);
    }
    return out;
}

// Our devices' FEC sender, for tests: RTP packets go out only inside FEC groups of k data and
// m parity blocks; per group it loses up to `maxLost` blocks and sends the rest in a shuffled
// order.
class FecTestSender {
public:
    FecTestSender(int32_t k, int32_t m, int32_t maxLost, uint32_t seed)
        : k_(k), m_(m), maxLost_(maxLost), random_(seed) {
        coder_.Create();
    }
    ~FecTestSender() { coder_.Release(); }

    // Queues one RTP packet; a full group comes back as the datagrams to send.
    std::vector<std::vector<uint8_t>> add(const std::vector<uint8_t>& packet) {
        pending_.push_back(packet);
        if (static_cast<int32_t>(pending_.size()) < k_) {
            return {};
        }
        return flush();
    }
    // The datagrams of the group so far (a short last group is coded with its own k).
    std::vector<std::vector<uint8_t>> flush() {
        std::vector<std::vector<uint8_t>> blocks;
        if (pending_.empty()) {
            return blocks;
        }
        std::vector<const uint8_t*> data;
        std::vector<int32_t> lengths;
        for (const auto& p : pending_) {
            data.push_back(p.data());
            lengths.push_back(static_cast<int32_t>(p.size()));
        }
        coder_.EncodeGroup(data.data(), lengths.data(), static_cast<int32_t>(pending_.size()), m_,
                           &blocks);
        pending_.clear();
        std::shuffle(blocks.begin(), blocks.end(), random_);
        const int32_t lose = std::uniform_int_distribution<int32_t>(0, maxLost_)(random_);
        for (int32_t i = 0; i < lose && !blocks.empty(); ++i) {
            // The shuffled order makes the lost ones data or parity blocks alike.
            blocks.pop_back();
            ++lost;
        }
        return blocks;
    }

    int32_t lost = 0;

private:
    int32_t k_;
    int32_t m_;
    int32_t maxLost_;
    std::mt19937 random_;
    FECGROUPCODER coder_;
    std::vector<std::vector<uint8_t>> pending_;
};

}  // namespace rtptest
