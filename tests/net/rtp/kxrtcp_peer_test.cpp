/*
 * Builds a receiver report and a sender report with the RTCP writers, then has an independent
 * decoder, tshark, confirm the fields. The finished bytes make a round trip through two UDP
 * sockets, and what arrives, together with the real port numbers, goes into a capture file in a
 * temporary directory. The test then searches tshark's verbose text for the values put in at the
 * start, so it needs a tshark that can be run.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "net/rtp/kxrtcp.h"
#include "rtp_test_pcap.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// RTCP reports sent over loopback UDP, captured into a pcap file and decoded by tshark.
namespace {

using Bytes = std::vector<uint8_t>;
using rtptest::pcapOf;

// Sends each datagram from one loopback socket to another and returns what arrived.
std::vector<Bytes> sendOverLoopback(const std::vector<Bytes>& datagrams, uint16_t* srcPort,
                                    uint16_t* dstPort) {
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one. Both binds must come before
    // getsockname overwrites addr with the receiver's actual port, or the second would ask for a
    // port already taken.
    bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    bind(tx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    getsockname(tx, reinterpret_cast<sockaddr*>(&from), &fromLen);
    *dstPort = ntohs(addr.sin_port);
    *srcPort = ntohs(from.sin_port);
    // A lost datagram makes recv give up after five seconds instead of hanging; it is then missing
    // from the result.
    timeval timeout{5, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::vector<Bytes> received;
    for (const Bytes& d : datagrams) {
        sendto(tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        Bytes buffer(2048);
        // Reading right after each send keeps one datagram in flight, so the order of the result
        // matches the input.
        const ssize_t n = recv(rx, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            buffer.resize(static_cast<size_t>(n));
            received.push_back(buffer);
        }
    }
    close(rx);
    close(tx);
    return received;
}

Bytes written(const RTCPBUFFER& rtcp) {
    return Bytes(rtcp.buffer.data, rtcp.buffer.data + rtcp.buffer.pos);
}

// Receiver and sender reports as tshark decodes them.
TEST(RtcpPeer, TsharkDecodesReports) {
    // The decoder shows these in other forms: 0x40 as 64 / 256, 0x000102 as 258 packets lost,
    // 0xABCD0000 as 2882338816.
    RTCPREPORTBLOCK block{0x11223344, 0x40, 0x000102, 70000, 33, 0xABCD0000, 655};
    RTCPBUFFER rr;
    ASSERT_EQ(rr.Init(nullptr, 256), 0);
    ASSERT_EQ(RtcpWriteReceiverReport(0xCAFEBABE, 1, &block, &rr), 0);
    RTCPBUFFER sr;
    ASSERT_EQ(sr.Init(nullptr, 256), 0);
    RTCPSENDERINFO info{0x0A0B0C0D, 3900000000u, 0x80000000u, 90000, 10, 12345};
    ASSERT_EQ(RtcpWriteSenderReport(&info, 1, &block, &sr), 0);
    // Appended to the same buffer as the sender report, so both travel in one datagram. 14 is the
    // text's length without the terminator.
    ASSERT_EQ(RtcpWriteSdes(0x0A0B0C0D, 1, "KX RTSP Client", 14, &sr), 0);

    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    const std::vector<Bytes> sent = {written(rr), written(sr)};
    const std::vector<Bytes> got = sendOverLoopback(sent, &srcPort, &dstPort);
    ASSERT_EQ(got, sent);

    const std::string dir = testenv::makeTempDir("rtcp");
    const std::string path = dir + "/reports.pcap";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // tshark opens it.
    std::ofstream(path, std::ios::binary) << pcapOf(got, srcPort, dstPort);
    // The port differs on each run, so -d tells tshark to decode it as RTCP.
    const testenv::ProcessResult result = testenv::runProcess(
        {"tshark", "-r", path, "-d", "udp.port==" + std::to_string(dstPort) + ",rtcp", "-V"}, {},
        60000);
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    const char* expected[] = {
        "Packet type: Receiver Report (201)",
        "Sender SSRC: 0xcafebabe (3405691582)",
        "Identifier: 0x11223344 (287454020)",
        "Fraction lost: 64 / 256",
        "Cumulative number of packets lost: 258",
        "Extended highest sequence number received: 70000",
        "Interarrival jitter: 33",
        "Last SR timestamp: 2882338816 (0xabcd0000)",
        "Delay since last SR timestamp: 655",
        "Packet type: Sender Report (200)",
        "Sender SSRC: 0x0a0b0c0d (168496141)",
        "RTP timestamp: 90000",
        "Sender's packet count: 10",
        "Sender's octet count: 12345",
        "Packet type: Source description (202)",
        "Text: KX RTSP Client",
    };
    for (const char* text : expected) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

}  // namespace
