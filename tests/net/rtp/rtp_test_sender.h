#pragma once

// The RTP sender's tests: UDP sinks on loopback, frames written into rings, a server aimed at
// the sinks and an executor stepped by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "net/rtp/kxrtpserver.h"
#include "rtp_test_ring.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"

namespace rtpsendertest {

using rtptest::Bytes;
using rtptest::Ring;

inline std::atomic<uint64_t> gNow{1000};
inline uint64_t testClock() {
    return gNow.load();
}

// A UDP socket on loopback that collects what arrives.
class Sink {
public:
    Sink() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        const int big = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
    ~Sink() { close(fd_); }
    int port() const { return port_; }
    std::vector<Bytes> drain() {
        std::vector<Bytes> out;
        uint8_t b[2048];
        for (;;) {
            const ssize_t n = recv(fd_, b, sizeof(b), MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            out.emplace_back(b, b + n);
        }
        return out;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Rtp {
    int marker;
    int pt;
    int seq;
    uint32_t ts;
    uint32_t ssrc;
    Bytes payload;
};

inline Rtp parse(const Bytes& p) {
    Rtp r{};
    r.marker = p[1] >> 7;
    r.pt = p[1] & 0x7F;
    r.seq = (p[2] << 8) | p[3];
    r.ts = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
    r.ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
    r.payload.assign(p.begin() + 12, p.end());
    return r;
}

inline Bytes nal(std::initializer_list<uint8_t> header, size_t totalSize) {
    Bytes f{0, 0, 0, 1};
    f.insert(f.end(), header);
    uint8_t v = 0x10;
    while (f.size() < totalSize) {
        f.push_back(v++ | 0x01);  // never a start code inside
    }
    return f;
}

inline void write(Ring* ring, const Bytes& frame, int64_t timestamp, uint32_t type = 0) {
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(type, &info);
    info.timestamp = timestamp;
    info.timestamp2 = -1;
    ASSERT_EQ(
        MBUFFERWriteWithInfo(frame.data(), static_cast<int32_t>(frame.size()), &info, ring->get()),
        0);
}

inline void writeAudioHeader(Ring* ring, int32_t rate) {
    const int32_t words[4] = {rate, 1, 16, 210};
    const auto* p = reinterpret_cast<const uint8_t*>(words);
    write(ring, Bytes(p, p + sizeof(words)), -1, 1);
}

// A server with a UDP track aimed at its own sinks.
struct Sender {
    Sink rtp;
    Sink rtcp;
    Sink audioRtp;
    Sink audioRtcp;
    RTPSERVER server;

    Sender(int32_t videoCodec, int32_t audioCodec, Ring* video, Ring* audio) {
        server.Init();
        server.SetClock(&testClock);
        if (video != nullptr) {
            EXPECT_EQ(server.CreateUdpTrack("127.0.0.1", 2, rtp.port(), rtcp.port(), 0), 0);
            server.SetVideoCodec(videoCodec);
            server.SetFrameRing(1, video->get());
        }
        if (audio != nullptr) {
            server.SetAudioClockRate(16000);
            EXPECT_EQ(server.CreateUdpTrack("127.0.0.1", 1, audioRtp.port(), audioRtcp.port(), 0),
                      0);
            server.SetAudioCodec(audioCodec);
            server.SetFrameRing(0, audio->get());
        }
        server.SetPlaying(1);
    }
};

// Steps the executor until no pass sends anything more (the newest frame of each ring waits).
inline void stepUntilIdle(RTPSERVEREXECUTOR* executor) {
    int idle = 0;
    for (int i = 0; i < 100000 && idle < 3; ++i) {
        idle = executor->StepAll() == 0 ? idle + 1 : 0;
    }
    KXWSleep(5);  // loopback delivery
}

inline std::vector<Rtp> parsed(Sink* sink) {
    std::vector<Rtp> out;
    for (const Bytes& b : sink->drain()) {
        out.push_back(parse(b));
    }
    return out;
}

}  // namespace rtpsendertest
