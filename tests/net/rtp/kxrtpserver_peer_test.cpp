/*
 * Checks the sender's packets with tshark as an independent decoder. Each test writes NAL units
 * into a ring, registers the sender with an executor that the test steps itself, and has decode()
 * turn the received datagrams into a capture file and then into text. That text is searched twice:
 * count() pins the number of packets, missingInOrder() their fields and order. Stepping has to
 * come before decode(), which drains the sink and so sees only what was sent by then.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/rtp/kxrtpserver.h"
#include "rtp_test_pcap.h"
#include "rtp_test_sender.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The RTP sender's packets as tshark decodes them (RTP with the H.264 and H.265 payload
// dissectors): marker, sequence numbers, timestamps and the fragmentation units' bits.
namespace {

using namespace rtpsendertest;

// tshark's verbose decoding of the video datagrams the sink received.
std::string decode(Sender* s, const std::string& payload) {
    int32_t serverPort = 0;
    s->server.GetLocalPorts(1, &serverPort, nullptr);
    const std::vector<Bytes> datagrams = s->rtp.drain();
    const std::string dir = testenv::makeTempDir("rtpsend");
    const std::string path = dir + "/video.pcap";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before tshark opens it.
    std::ofstream(path, std::ios::binary) << rtptest::pcapOf(
        datagrams, static_cast<uint16_t>(serverPort), static_cast<uint16_t>(s->rtp.port()));
    // Nothing in the capture says what the UDP port carries, and 96 is a dynamic payload type, so
    // both -d rules are needed: one makes tshark read the port as RTP, the other picks the H.264
    // or H.265 dissector.
    const testenv::ProcessResult r = testenv::runProcess(
        {"tshark", "-r", path, "-d", "udp.port==" + std::to_string(s->rtp.port()) + ",rtp", "-d",
         "rtp.pt==96," + payload, "-V"},
        {}, 60000);
    // An ASSERT cannot be used in a function that returns a value, so after a failure the output
    // still goes back and the caller's checks run on it.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Occurrences of a text.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Each text in turn, each found after the one before: "" when all are there, else the first
// missing one.
std::string missingInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            return part;
        }
        // Stepping past the match makes a repeated part, such as a second "Marker: False", need
        // its own later occurrence.
        at += part.size();
    }
    return {};
}

// H.264: a slice in one packet, SPS and PPS without marker, an IDR in three FU-A packets.
TEST(RtpServerPeer, TsharkDecodesH264Packets) {
    Ring video;
    RTPSERVEREXECUTOR executor(0);
    Sender s(kRtpCodecH264, 0, &video, nullptr);
    ASSERT_EQ(executor.Register(0, &s.server), 0);
    write(&video, nal({0x41, 0x9A}, 1000), 0);
    write(&video, nal({0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x28, 0x0F, 0x64}, 13), 3600);
    write(&video, nal({0x68, 0xCE, 0x3C, 0x80}, 8), 3600);
    // Start code and NAL header are not fragment data, which leaves 3995 bytes. A packet of at
    // most 1456 bytes holds 1442 of them after the RTP header and two FU bytes, so two packets
    // (2884) are too few and a third is needed.
    write(&video, nal({0x65, 0x88}, 4000), 3600);
    // This newest frame stays in the ring, so the packets expected are 1 + 1 + 1 + 3 = 6.
    write(&video, nal({0x41}, 50), 7200);
    stepUntilIdle(&executor);
    const std::string out = decode(&s, "h264");
    EXPECT_EQ(count(out, "Real-Time Transport Protocol"), 6) << out;
    EXPECT_EQ(missingInOrder(out, {"Marker: True",
                                   "Sequence number: 8000",
                                   "Timestamp: 0",
                                   "Type: NAL unit - Coded slice of a non-IDR picture (1)",
                                   "Marker: False",
                                   "Sequence number: 8001",
                                   "Timestamp: 3600",
                                   "Sequence parameter set (7)",
                                   "Marker: False",
                                   "Sequence number: 8002",
                                   "Picture parameter set (8)",
                                   "Marker: False",
                                   "Sequence number: 8003",
                                   "Type: Fragmentation unit A (FU-A) (28)",
                                   "Start bit: the first packet",
                                   "End bit: Not the last packet",
                                   "Coded slice of an IDR picture (5)",
                                   "Marker: False",
                                   "Sequence number: 8004",
                                   "Start bit: Not the first",
                                   "End bit: Not the last packet",
                                   "Marker: True",
                                   "Sequence number: 8005",
                                   "Start bit: Not the first",
                                   "End bit: the last packet"}),
              "")
        << out;
    // tshark reports a packet it cannot parse in its text, so the exit code alone would not show
    // it.
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

// H.265: a VPS in one packet without marker, then a long IDR unit in FU packets (type 49).
TEST(RtpServerPeer, TsharkDecodesH265FragmentationUnits) {
    Ring video;
    RTPSERVEREXECUTOR executor(0);
    Sender s(kRtpCodecH265, 0, &video, nullptr);
    ASSERT_EQ(executor.Register(0, &s.server), 0);
    write(&video, nal({0x40, 0x01, 0x0C}, 40), 0);
    // The type sits in bits 1 to 6 of the first byte: 0x26 >> 1 is 19, an IDR slice. Its timestamp
    // equals that of the VPS, so the marker waits for the last fragment.
    write(&video, nal({0x26, 0x01, 0xAF}, 4 + 3000), 0);
    write(&video, nal({0x02, 0x01}, 30), 3600);
    stepUntilIdle(&executor);
    const std::string out = decode(&s, "h265");
    EXPECT_EQ(count(out, "Real-Time Transport Protocol"), 4) << out;
    EXPECT_EQ(
        missingInOrder(
            out,
            {"Marker: False", "Sequence number: 8000", "Type: VPS_NUT - Video parameter set (32)",
             "Marker: False", "Sequence number: 8001", "Type: FU - Fragmentation Units (49)",
             "Start bit: the first packet", "End bit: Not the last packet", "Marker: False",
             "Sequence number: 8002", "Start bit: Not the first", "End bit: Not the last packet",
             "Marker: True", "Sequence number: 8003", "Type: FU - Fragmentation Units (49)",
             "Start bit: Not the first", "End bit: the last packet"}),
        "")
        << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
}

}  // namespace
