#pragma once

// Receive sessions of the RTP tests: a description, a sender standing in for the server on
// loopback, and a way to hand a datagram to a UDP track without its socket.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "net/rtp/kxrtprecvsession.h"
#include "net/rtsp/kxsdp.h"
#include "util/kxudpclient.h"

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

}  // namespace rtptest
