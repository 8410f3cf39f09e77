#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "net/rtsp/kxrtspserver.h"
#include "rtsp_server_fixture.h"
#include "support/eventually.h"

// The session thread (replies) and the sender thread (interleaved packets) share one
// connection: a player that stops reading holds the sender on one packet, no frame leaves the
// ring meanwhile, and replies written meanwhile arrive whole between packets.
namespace {

using namespace rtspservertest;

const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28, 0x0F, 0x64};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

Bytes slice(size_t size, uint8_t seed) {
    Bytes f{0, 0, 0, 1, 0x41};
    while (f.size() < size) {
        f.push_back(static_cast<uint8_t>(seed++ | 0x01));
    }
    return f;
}

// Waits until the ring's frame count holds still for a while; the count.
int32_t settledCount(MBUFFER* ring) {
    int32_t last = -1;
    int stable = 0;
    for (int i = 0; i < 2000 && stable < 30; ++i) {
        const int32_t now = MBUFFERCount(ring);
        stable = now == last ? stable + 1 : 0;
        last = now;
        KXWSleep(10);
    }
    return last;
}

// A client that stops reading: the sender waits, frames stay, replies come whole later.
TEST(RtspServerConcurrencyTest, StalledInterleavedClientGetsWholeRepliesBetweenPackets) {
    KXRTSPSERVER server(0);
    ASSERT_EQ(server.Start(), 0);
    TestOwner owner(&server);
    RTSPMEDIAINFO info;
    std::snprintf(info.videoEncoding, sizeof(info.videoEncoding), "H264");
    info.AddParamSet(kSps.data(), static_cast<int32_t>(kSps.size()));
    info.AddParamSet(kPps.data(), static_cast<int32_t>(kPps.size()));
    owner.setInfo(info);
    owner.start();

    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", server.GetPort()));
    const int small = 32768;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const std::string base = "rtsp://127.0.0.1/stream1";
    ASSERT_TRUE(c.send("DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    ASSERT_NE(c.reply().find("200 OK"), std::string::npos);
    ASSERT_TRUE(c.send("SETUP " + base +
                       "/track2 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                       "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    const std::string id = sessionOf(c.reply());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c.send("PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + id + "\r\n\r\n"));
    ASSERT_NE(c.reply().find("200 OK"), std::string::npos);

    MBUFFER* ring = owner.videoRing();
    const int frames = 60;
    for (int i = 0; i < frames; ++i) {
        const Bytes f = slice(30000, static_cast<uint8_t>(i));
        MBUFFERFrameInfo fi{};
        fi.timestamp = i * 3600;
        fi.timestamp2 = -1;
        ASSERT_EQ(MBUFFERWriteWithInfo(f.data(), static_cast<int32_t>(f.size()), &fi, ring), 0);
    }
    const int32_t stalled = settledCount(ring);
    ASSERT_GT(stalled, 1) << "the connection took everything; nothing to hold back";
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(c.send("GET_PARAMETER " + base + " RTSP/1.0\r\nCSeq: " +
                           std::to_string(10 + k) + "\r\nSession: " + id + "\r\n\r\n"));
    }
    KXWSleep(500);
    EXPECT_EQ(MBUFFERCount(ring), stalled);

    // Read everything: a run of well-formed interleaved packets with the replies between them.
    int expectedSeq = 8000;
    int replies = 0;
    int packets = 0;
    const uint64_t deadline = KXWGetTickCount() + 60000;
    std::string& b = c.buffer();
    while (KXWGetTickCount() < deadline && (replies < 3 || MBUFFERCount(ring) > 1 || !b.empty())) {
        if (!c.readSome(50)) {
            if (replies == 3 && MBUFFERCount(ring) <= 1) {
                break;
            }
            continue;
        }
        for (;;) {
            if (!b.empty() && b[0] == '$') {
                if (b.size() < 4) {
                    break;
                }
                const size_t len = (static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]);
                if (b.size() < 4 + len) {
                    break;
                }
                if (b[1] == 1) {
                    // A sender report on the RTCP channel.
                    ASSERT_EQ(static_cast<uint8_t>(b[5]), 200);
                    b.erase(0, 4 + len);
                    continue;
                }
                ASSERT_EQ(b[1], 0);
                ASSERT_GE(len, 12u);
                ASSERT_EQ(static_cast<uint8_t>(b[4]), 0x80);
                const int seq = (static_cast<uint8_t>(b[6]) << 8) | static_cast<uint8_t>(b[7]);
                ASSERT_EQ(seq, expectedSeq) << "after " << packets << " packets";
                ++expectedSeq;
                ++packets;
                b.erase(0, 4 + len);
            } else if (!b.empty() && b[0] == 'R') {
                const size_t end = b.find("\r\n\r\n");
                if (end == std::string::npos) {
                    ASSERT_LT(b.size(), 4096u) << "a reply without its end";
                    break;
                }
                const size_t cl = b.find("Content-Length: 2");
                const size_t whole = end + 4 + (cl != std::string::npos && cl < end ? 2 : 0);
                if (b.size() < whole) {
                    break;
                }
                EXPECT_EQ(b.substr(0, 15), "RTSP/1.0 200 OK");
                EXPECT_NE(b.find("CSeq: " + std::to_string(10 + replies) + "\r\n"),
                          std::string::npos);
                ++replies;
                b.erase(0, whole);
            } else if (!b.empty()) {
                FAIL() << "bytes that are neither a packet nor a reply";
            } else {
                break;
            }
        }
    }
    EXPECT_EQ(replies, 3);
    // 59 frames of 30 kB went out (the newest waits), each in 21 fragments.
    EXPECT_EQ(packets, (frames - 1) * 21);
    owner.stop();
    server.Stop();
}

}  // namespace
