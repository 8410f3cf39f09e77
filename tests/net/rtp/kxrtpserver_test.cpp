#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/rtp/kxrtpserver.h"
#include "rtp_test_ring.h"
#include "rtp_test_sender.h"
#include "util/base/kxwclock.h"
#include "util/container/mbuffer.h"
#include "util/net/kxtcpserver.h"

// The RTP sender of the RTSP server: packets over loopback UDP read back byte by byte, the
// executor's source lists and the sharing of one ring by several sessions. The executor is
// stepped by the test (no thread) and the report clock is the test's.
namespace {

using rtptest::Bytes;
using rtptest::Ring;

using namespace rtpsendertest;

// H.264: single packets, parameter sets without marker, an IDR cut into three FU-A packets.
TEST(RtpServerTest, H264FramesBecomeSingleAndFuAPackets) {
    Ring video;
    RTPSERVEREXECUTOR executor(0);
    Sender s(kRtpCodecH264, 0, &video, nullptr);
    ASSERT_EQ(executor.Register(0, &s.server), 0);
    write(&video, nal({0x41}, 1000), 0);  // a P slice, start code included
    write(&video, nal({0x67, 0x42}, 12), 3600);
    write(&video, nal({0x68, 0xCE}, 8), 3600);
    write(&video, nal({0x65}, 4000), 3600);
    write(&video, nal({0x41}, 50), 7200);  // waits: the newest frame
    stepUntilIdle(&executor);
    const std::vector<Rtp> p = parsed(&s.rtp);
    ASSERT_EQ(p.size(), 6u);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].seq, 8000 + static_cast<int>(i));
        EXPECT_EQ(p[i].pt, 96);
        EXPECT_EQ(p[i].ssrc, 110u);
        EXPECT_EQ(p[i].ts, i == 0 ? 0u : 3600u);
    }
    EXPECT_EQ(p[0].marker, 1);
    const Bytes slice = nal({0x41}, 1000);
    EXPECT_EQ(p[0].payload, Bytes(slice.begin() + 4, slice.end()));
    EXPECT_EQ(p[1].marker, 0);
    EXPECT_EQ(p[1].payload[0], 0x67);
    EXPECT_EQ(p[2].marker, 0);
    EXPECT_EQ(p[2].payload[0], 0x68);
    // FU indicator: NRI of the IDR header and type 28; FU header: S, E and type 5.
    const uint8_t fuHeaders[3] = {0x85, 0x05, 0x45};
    Bytes rebuilt{0x65};
    for (int k = 0; k < 3; ++k) {
        const Rtp& fu = p[3 + k];
        EXPECT_EQ(fu.payload[0], 0x7C);
        EXPECT_EQ(fu.payload[1], fuHeaders[k]);
        EXPECT_EQ(fu.marker, k == 2 ? 1 : 0);
        EXPECT_LE(fu.payload.size() + 12, 1456u);
        rebuilt.insert(rebuilt.end(), fu.payload.begin() + 2, fu.payload.end());
    }
    const Bytes idr = nal({0x65}, 4000);
    EXPECT_EQ(rebuilt, Bytes(idr.begin() + 4, idr.end()));
    EXPECT_EQ(MBUFFERCount(video.get()), 1);
}

// H.265: a NAL unit longer than one packet goes as FU packets with payload header type 49.
TEST(RtpServerTest, H265LongUnitBecomesFuPackets) {
    Ring video;
    RTPSERVEREXECUTOR executor(0);
    Sender s(kRtpCodecH265, 0, &video, nullptr);
    ASSERT_EQ(executor.Register(0, &s.server), 0);
    write(&video, nal({0x40, 0x01}, 40), 0);  // VPS: one packet, no marker
    write(&video, nal({0x26, 0x01}, 4 + 1445), 0);
    write(&video, nal({0x02, 0x01}, 30), 3600);
    stepUntilIdle(&executor);
    const std::vector<Rtp> p = parsed(&s.rtp);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].marker, 0);
    EXPECT_EQ(p[0].payload[0], 0x40);
    for (int k = 0; k < 2; ++k) {
        const Rtp& fu = p[1 + k];
        EXPECT_EQ(fu.payload[0] >> 1 & 0x3F, 49);
        EXPECT_EQ(fu.payload[0], 0x62);
        EXPECT_EQ(fu.payload[1], 0x01);
        EXPECT_EQ(fu.payload[2], k == 0 ? 0x93 : 0x53);
        EXPECT_EQ(fu.marker, k);
    }
}

// Audio: PT 97, SSRC 120, sequence from 555; the header frame sets the clock and is not sent.
TEST(RtpServerTest, G711AudioPacketsUseTheHeaderFrameRate) {
    Ring audio;
    RTPSERVEREXECUTOR executor(0);
    Sender s(0, kRtpServerCodecPcma, nullptr, &audio);
    ASSERT_EQ(executor.Register(kRtpServerSourceAudio, &s.server), 0);
    writeAudioHeader(&audio, 8000);
    for (int i = 0; i < 4; ++i) {
        write(&audio, Bytes(160, static_cast<uint8_t>(0xD5 + i)), i * 1800);
    }
    stepUntilIdle(&executor);
    const std::vector<Rtp> p = parsed(&s.audioRtp);
    ASSERT_EQ(p.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].pt, 97);
        EXPECT_EQ(p[i].ssrc, 120u);
        EXPECT_EQ(p[i].seq, 555 + i);
        EXPECT_EQ(p[i].ts, static_cast<uint32_t>(160 * i));
        EXPECT_EQ(p[i].marker, 1);
        EXPECT_EQ(p[i].payload, Bytes(160, static_cast<uint8_t>(0xD5 + i)));
    }
}

// The first sender report (with SDES "SLP") goes 5000 ms after the track was set up.
TEST(RtpServerTest, FirstSenderReportAfterFiveSeconds) {
    gNow = 50000;
    Ring video;
    RTPSERVEREXECUTOR executor(0);
    Sender s(kRtpCodecH264, 0, &video, nullptr);
    ASSERT_EQ(executor.Register(0, &s.server), 0);
    write(&video, nal({0x41}, 100), 0);
    write(&video, nal({0x41}, 100), 3600);
    gNow = 54999;
    stepUntilIdle(&executor);
    EXPECT_EQ(s.rtp.drain().size(), 1u);
    EXPECT_TRUE(s.rtcp.drain().empty());
    gNow = 55000;
    write(&video, nal({0x41}, 100), 7200);
    stepUntilIdle(&executor);
    EXPECT_EQ(s.rtp.drain().size(), 1u);
    const std::vector<Bytes> reports = s.rtcp.drain();
    ASSERT_EQ(reports.size(), 1u);
    const Bytes& r = reports[0];
    ASSERT_GE(r.size(), 28u + 12u);
    EXPECT_EQ(r[1], 200);                                           // SR
    EXPECT_EQ(r[7], 110);                                           // SSRC
    EXPECT_EQ((r[8] << 24 | r[9] << 16 | r[10] << 8 | r[11]), 55);  // NTP seconds
    EXPECT_EQ(r[23], 2);                                            // packets
    EXPECT_EQ(r[29], 202);                                          // SDES
    EXPECT_EQ(r[36], 1);                                            // CNAME
    EXPECT_EQ(std::string(r.begin() + 38, r.begin() + 38 + r[37]), "SLP");
}

// Frames the sender cannot packetize leave the ring unsent; the other track goes on.
TEST(RtpServerTest, UnsendableFramesAreRemovedUnsent) {
    const struct {
        int32_t video;
        int32_t audio;
        bool videoSent;
    } cases[] = {{kRtpCodecH264, kRtpCodecAac, true}, {kRtpCodecNone, kRtpServerCodecPcmu, false}};
    for (const auto& tc : cases) {
        Ring video;
        Ring audio;
        RTPSERVEREXECUTOR executor(0);
        Sender s(tc.video, tc.audio, &video, &audio);
        ASSERT_EQ(executor.Register(0, &s.server), 0);
        ASSERT_EQ(executor.Register(kRtpServerSourceAudio, &s.server), 0);
        for (int i = 0; i < 20; ++i) {
            write(&video, nal({0x41}, 200), i * 3600);
            write(&audio, Bytes(160, 0xD5), i * 1800);
        }
        stepUntilIdle(&executor);
        EXPECT_EQ(MBUFFERCount(video.get()), 1);
        EXPECT_EQ(MBUFFERCount(audio.get()), 1);
        EXPECT_EQ(s.rtp.drain().size(), tc.videoSent ? 19u : 0u);
        EXPECT_EQ(s.audioRtp.drain().size(), tc.videoSent ? 0u : 19u);
    }
}

// One loopback TCP connection: the player's socket and our end of it.
struct InterleavedLink {
    int player = -1;
    std::unique_ptr<KXTCPSERVERCLIENT> connection;

    InterleavedLink() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        listen(listener, 1);
        player = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(player, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            connection = std::make_unique<KXTCPSERVERCLIENT>(accept(listener, nullptr, nullptr));
        }
        close(listener);
    }
    ~InterleavedLink() { close(player); }
    InterleavedLink(const InterleavedLink&) = delete;

    // `server` plays `video` as H.264 over this link (interleaved channels 0 and 1).
    int playH264(RTPSERVER* server, MBUFFER* video) const {
        server->Init();
        server->SetClock(&testClock);
        if (server->CreateTcpTrack(connection.get(), 2, 0, 1) != 0) {
            return -1;
        }
        server->SetVideoCodec(kRtpCodecH264);
        server->SetFrameRing(1, video);
        server->SetPlaying(1);
        return 0;
    }
    InterleavedLink& operator=(const InterleavedLink&) = delete;
};

// One interleaved frame as the player reads it: its channel and what it carries.
struct Interleaved {
    int channel;
    Bytes body;
};

// Reads interleaved frames until `rtpWanted` arrived on channel 0 and nothing more comes for
// a moment (or 2 s pass); the bytes left over after the last whole frame go to `rest`.
std::vector<Interleaved> readInterleaved(int fd, size_t rtpWanted, Bytes* rest) {
    std::vector<Interleaved> frames;
    size_t rtp = 0;
    const uint64_t deadline = KXWGetTickCount() + 2000;
    while (KXWGetTickCount() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            if (rtp >= rtpWanted) {
                break;
            }
            continue;
        }
        uint8_t b[65536];
        const ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) {
            break;
        }
        rest->insert(rest->end(), b, b + n);
        while (rest->size() >= 4 && (*rest)[0] == '$') {
            const size_t size = (static_cast<size_t>((*rest)[2]) << 8) | (*rest)[3];
            if (rest->size() < 4 + size) {
                break;
            }
            frames.push_back({(*rest)[1], Bytes(rest->begin() + 4, rest->begin() + 4 + size)});
            rtp += (*rest)[1] == 0 ? 1 : 0;
            rest->erase(rest->begin(), rest->begin() + 4 + size);
        }
        if (!rest->empty() && (*rest)[0] != '$') {
            break;  // not interleaved framing: the caller sees it in `rest`
        }
    }
    return frames;
}

// Interleaved on the RTSP connection: every packet of a frame, the fragments of a long unit
// included, reaches the player whole and in order ("$", channel, length, RTP packet), and the
// last one arrives without anything sent after it.
TEST(RtpServerTest, InterleavedPacketsReachThePeerWholeAndInOrder) {
    const struct {
        size_t unitSize;
        size_t packets;
    } cases[] = {{300, 1}, {1450, 2}, {40000, 28}, {120000, 84}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.unitSize);
        InterleavedLink link;
        ASSERT_NE(link.connection, nullptr);
        Ring video;
        RTPSERVEREXECUTOR executor(0);
        RTPSERVER server;
        ASSERT_EQ(link.playH264(&server, video.get()), 0);
        ASSERT_EQ(executor.Register(0, &server), 0);
        const Bytes unit = nal({0x65}, tc.unitSize);
        write(&video, unit, 3600);
        write(&video, nal({0x41}, 50), 7200);  // waits: the newest frame
        stepUntilIdle(&executor);

        // Read until the packets of the unit are all in; nothing more is sent meanwhile.
        Bytes stream;
        const std::vector<Interleaved> frames = readInterleaved(link.player, tc.packets, &stream);
        std::vector<Rtp> packets;
        for (const Interleaved& f : frames) {
            ASSERT_EQ(f.channel, 0);
            packets.push_back(parse(f.body));
        }
        ASSERT_EQ(packets.size(), tc.packets);
        EXPECT_TRUE(stream.empty());
        Bytes rebuilt;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Rtp& p = packets[i];
            EXPECT_EQ(p.seq, 8000 + static_cast<int>(i));
            EXPECT_EQ(p.ts, packets[0].ts);
            EXPECT_EQ(p.marker, i + 1 == packets.size() ? 1 : 0);
            if (tc.packets == 1) {
                rebuilt = p.payload;
            } else {
                EXPECT_EQ(p.payload[0], 0x7C);
                const int startEnd = i == 0 ? 0x80 : (i + 1 == packets.size() ? 0x40 : 0);
                EXPECT_EQ(p.payload[1] & 0xC0, startEnd);
                if (i == 0) {
                    rebuilt.push_back(0x65);
                }
                rebuilt.insert(rebuilt.end(), p.payload.begin() + 2, p.payload.end());
            }
        }
        EXPECT_EQ(rebuilt, Bytes(unit.begin() + 4, unit.end()));
        executor.Unregister(0, &server);
    }
}

// A sender report that falls due inside a long frame on an interleaved connection arrives
// whole between RTP packets, and counts exactly the RTP packets and octets that the player
// received before it.
TEST(RtpServerTest, InterleavedSenderReportCountsWhatWentBeforeIt) {
    const size_t unitSizes[] = {1450, 40000, 120000};
    for (const size_t unitSize : unitSizes) {
        SCOPED_TRACE(unitSize);
        gNow = 50000;
        InterleavedLink link;
        ASSERT_NE(link.connection, nullptr);
        Ring video;
        RTPSERVEREXECUTOR executor(0);
        RTPSERVER server;
        ASSERT_EQ(link.playH264(&server, video.get()), 0);
        ASSERT_EQ(executor.Register(0, &server), 0);
        write(&video, nal({0x65}, unitSize), 0);
        write(&video, nal({0x41}, 50), 3600);  // waits: the newest frame
        gNow = 55000;
        stepUntilIdle(&executor);

        Bytes rest;
        const std::vector<Interleaved> frames =
            readInterleaved(link.player, (unitSize - 5 + 1437) / 1438, &rest);
        EXPECT_TRUE(rest.empty());
        uint32_t rtpPackets = 0;
        uint32_t rtpOctets = 0;
        int reports = 0;
        for (const Interleaved& f : frames) {
            if (f.channel == 0) {
                ++rtpPackets;
                rtpOctets += static_cast<uint32_t>(f.body.size());
                continue;
            }
            ASSERT_EQ(f.channel, 1);
            ASSERT_GE(f.body.size(), 28u);
            const Bytes& r = f.body;
            EXPECT_EQ(r[1], 200);  // SR
            const auto u32 = [&r](size_t at) {
                return static_cast<uint32_t>(r[at] << 24 | r[at + 1] << 16 | r[at + 2] << 8 |
                                             r[at + 3]);
            };
            EXPECT_EQ(u32(20), rtpPackets);
            EXPECT_EQ(u32(24), rtpOctets);
            ++reports;
        }
        EXPECT_EQ(reports, 1);
        EXPECT_GE(rtpPackets, 1u);
        executor.Unregister(0, &server);
    }
}

// Two sessions on one stream: each sends every frame once, the first registered removes them;
// when it goes the other takes over.
TEST(RtpServerTest, SharedSourceOwnershipMovesOn) {
    Ring video;
    RTPSERVEREXECUTOR executor(0);
    Sender a(kRtpCodecH264, 0, &video, nullptr);
    Sender b(kRtpCodecH264, 0, &video, nullptr);
    ASSERT_EQ(executor.Register(0, &a.server), 0);
    ASSERT_EQ(executor.Register(0, &b.server), 0);
    EXPECT_EQ(a.server.IsVideoOwner(), 1);
    EXPECT_EQ(b.server.IsVideoOwner(), 0);
    for (int i = 0; i < 10; ++i) {
        write(&video, nal({0x41}, i % 2 ? 3000 : 300), i * 3600);  // fragmented and single
    }
    stepUntilIdle(&executor);
    EXPECT_EQ(MBUFFERCount(video.get()), 1);
    const std::vector<Rtp> pa = parsed(&a.rtp);
    const std::vector<Rtp> pb = parsed(&b.rtp);
    ASSERT_EQ(pa.size(), 5u + 4u * 3u);  // the newest frame waits
    ASSERT_EQ(pb.size(), pa.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].payload, pb[i].payload);
        EXPECT_EQ(pb[i].seq, 8000 + static_cast<int>(i));
    }

    executor.Lock();
    EXPECT_EQ(executor.Unregister(0, &a.server), 0);
    EXPECT_EQ(executor.Unregister(0, &a.server), -1);
    executor.Unlock();
    EXPECT_EQ(b.server.IsVideoOwner(), 1);
    for (int i = 10; i < 20; ++i) {
        write(&video, nal({0x41}, 300), i * 3600);
    }
    stepUntilIdle(&executor);
    EXPECT_EQ(MBUFFERCount(video.get()), 1);
    // The frame that waited before (three packets) and nine new ones; the newest waits.
    EXPECT_EQ(parsed(&b.rtp).size(), 3u + 9u);
    EXPECT_TRUE(a.rtp.drain().empty());
}

// At most 24 video servers are registered.
TEST(RtpServerTest, TwentyFifthVideoRegistrationIsRefused) {
    RTPSERVEREXECUTOR executor(0);
    std::vector<std::unique_ptr<RTPSERVER>> servers;
    for (int i = 0; i < 25; ++i) {
        servers.push_back(std::make_unique<RTPSERVER>());
        EXPECT_EQ(executor.Register(i % 2, servers.back().get()), i < 24 ? 0 : -1) << i;
    }
    EXPECT_EQ(executor.GetServerCount(), 24);
    EXPECT_EQ(executor.GetServer(0, 23), servers[0].get());
    EXPECT_EQ(executor.GetServer(1, 23), servers[1].get());
    EXPECT_EQ(executor.Register(kRtpServerSourceAudio, servers[24].get()), 0);
}

}  // namespace
