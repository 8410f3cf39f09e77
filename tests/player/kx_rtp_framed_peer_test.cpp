/*
 * Checks the RTP reader and packer against ffmpeg as an independent implementation: by exact bytes
 * in one direction, by the amount of decoded picture data in the other. Each test makes its own
 * clip in a temporary directory. The first collects datagrams on a thread, puts a four-byte head
 * before each, runs the reader over the ring and compares the slices with those ffmpeg copies
 * straight from the clip. The second queues the clip's NAL units, packs them all into a ring, then
 * strips the heads and sends the packets to an ffmpeg process that must already be listening.
 */
#include "player/container/kx_rtp_framed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "peers/servers.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// ffmpeg's RTP packets read by our framed-stream reader, and our packer's packets decoded by
// ffmpeg, both over UDP on loopback. The clip has no SEI, so ffmpeg sends single NAL units and
// FU-A only, its parameter sets going into the SDP.
namespace {

using Bytes = std::vector<uint8_t>;

// Width and height must agree with the literal testsrc size in makeClip; they only serve to work
// out the expected size of the decoded file.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Two seconds at 25 frames a second, so with a key-frame interval of 25 the clip has two IDR
// pictures.
constexpr int kFrames = 50;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The NAL units of an Annex-B stream, each behind a 4-byte start code.
std::vector<Bytes> annexB(const Bytes& s) {
    std::vector<Bytes> units;
    std::vector<size_t> starts;
    // Written as i + 3 <= size because size() - 3 would wrap round for input shorter than three
    // bytes.
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next three-byte start code begins. For 00 00 00 01 67 AA 00 00 00
        // 01 68 the starts are 4 and 10, so end is 7, and the loop below trims it to 6, leaving 67
        // AA.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        // H.264 forbids a NAL unit to end in a zero byte, so trimming zeros takes away no payload.
        while (end > starts[k] && s[end - 1] == 0) {
            --end;  // the zero byte of a 4-byte start code
        }
        Bytes u = {0, 0, 0, 1};
        u.insert(u.end(), s.begin() + static_cast<long>(starts[k]),
                 s.begin() + static_cast<long>(end));
        units.push_back(u);
    }
    return units;
}

bool isSlice(const Bytes& unit) {
    // The byte after the start code holds the type in its low five bits, so 0x65 gives 5, an IDR
    // slice. A unit with nothing behind its start code counts as type 0, not a slice.
    const int type = unit.size() > 4 ? unit[4] & 0x1F : 0;
    return type >= 1 && type <= 5;
}

// Owns a UDP socket on a loopback port that the kernel picks: the address is bound with port 0 and
// getsockname reads back the real one.
class UdpSocket {
public:
    UdpSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // Asks for 4 MiB, so that packets arriving while the receiving thread is held up can wait
        // in the kernel.
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    ~UdpSocket() { close(fd); }
    int fd = -1;
    int port = 0;
};

std::string makeClip(const std::string& dir) {
    const std::string clip = dir + "/clip.mp4";
    const testenv::ProcessResult made = testenv::runProcess({"ffmpeg",
                                                             "-hide_banner",
                                                             "-loglevel",
                                                             "error",
                                                             "-y",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "testsrc=size=320x240:rate=25",
                                                             "-frames:v",
                                                             std::to_string(kFrames),
                                                             "-c:v",
                                                             "libx264",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-g",
                                                             "25",
                                                             "-bf",
                                                             "0",
                                                             "-bsf:v",
                                                             "filter_units=remove_types=6",
                                                             clip});
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return clip;
}

// The slice NAL units of the clip, as the reference Annex-B stream holds them.
std::vector<Bytes> referenceSlices(const std::string& dir, const std::string& clip) {
    const std::string ref = dir + "/ref.h264";
    // Turns the MP4's length prefixes into start codes, then removes SEI, parameter sets and
    // delimiters (types 6 to 9), so that only slices are left.
    const testenv::ProcessResult r = testenv::runProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-c", "copy", "-bsf:v",
         "h264_mp4toannexb,filter_units=remove_types=6|7|8|9", "-f", "h264", ref});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return annexB(readFile(ref));
}

TEST(RtpFramedPeer, FfmpegPacketsDepacketiseToTheReferenceSlices) {
    const std::string dir = testenv::makeTempDir("rtpframed");
    const std::string clip = makeClip(dir);
    const std::vector<Bytes> reference = referenceSlices(dir, clip);
    // One slice per picture; the time step in the other test relies on this as well.
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));

    UdpSocket sock;
    // The timeout is what ends the receiving thread: recv fails after three seconds of silence.
    // ffmpeg must therefore also send its first packet within that time.
    timeval tv{3, 0};
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::vector<Bytes> packets;
    std::thread receiver([&] {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(sock.fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            packets.emplace_back(buffer, buffer + n);
        }
    });
    // Real-time pacing (-re) spreads the packets out, and payload type 96 has to match the track
    // description written below.
    const testenv::ProcessResult sent =
        testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-i", clip,
                             "-c", "copy", "-f", "rtp", "-payload_type", "96",
                             "rtp://127.0.0.1:" + std::to_string(sock.port) + "?pkt_size=1400"});
    // The packet vector has no lock, so it is read only after the join. Joining also has to come
    // before the assertions, because leaving the test with a joinable thread would terminate the
    // program.
    receiver.join();
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_FALSE(packets.empty());

    // Framed as the stream service frames them: a description, then each packet behind '$'.
    MBUFFERSYS ring{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 22, &ring);
    // Marker 0x40, type 0, length 5, then the body: track id 0, flag 2 for video only, payload
    // type 96, codec 100 (H.264).
    const Bytes description = {0x40, 0, 0, 5, 0, 0, 2, 96, 100};
    MBUFFERSYSBufferWrite(description.data(), static_cast<int32_t>(description.size()), &ring);
    for (const Bytes& p : packets) {
        // The length is big-endian and leaves out the head itself: a 1,400-byte packet gives 0x05
        // 0x78.
        const uint8_t head[4] = {0x24, 96, static_cast<uint8_t>(p.size() >> 8),
                                 static_cast<uint8_t>(p.size())};
        MBUFFERSYSBufferWrite(head, 4, &ring);
        MBUFFERSYSBufferWrite(p.data(), static_cast<int32_t>(p.size()), &ring);
    }
    MBUFFER video{};
    MBUFFERInit(nullptr, 1 << 21, &video);
    KXRtpDemuxContext demux;
    kx_rtpdemux_init(&demux);
    kx_rtpdemux_set_input(&ring, &demux);
    // Without the flush flag the reader would hold back the last unit, waiting for the marker of a
    // next one.
    kx_rtpdemux_set_flush(&demux);
    ASSERT_EQ(kx_rtpdemux_process(&demux), KX_RTPDEMUX_PROGRAM);
    // Track numbers here count from 1, so 1 means id 0. The queue has to be attached before the
    // next call, since a packet for a track without a queue stays in the ring and the loop below
    // would never reach NEED_DATA.
    kx_rtpdemux_attach_queues(1, &video, nullptr, &demux);
    std::vector<Bytes> slices;
    int keys = 0;
    while (kx_rtpdemux_process(&demux) != KX_RTPDEMUX_NEED_DATA) {
        // Draining as it goes keeps room in the queue; the newest frame stays behind and is picked
        // up after the loop.
        while (MBUFFERCount(&video) > 1) {
            const uint8_t* d = MBUFFERFrontData(&video);
            Bytes unit(d, d + MBUFFERFrontSize(&video));
            if (isSlice(unit)) {
                keys += MBUFFERFrameGetBit28(MBUFFERFrontInfo(&video)) ? 1 : 0;
                slices.push_back(unit);
            }
            MBUFFERPop(&video);
        }
    }
    while (MBUFFERCount(&video) > 0) {
        const uint8_t* d = MBUFFERFrontData(&video);
        Bytes unit(d, d + MBUFFERFrontSize(&video));
        if (isSlice(unit)) {
            keys += MBUFFERFrameGetBit28(MBUFFERFrontInfo(&video)) ? 1 : 0;
            slices.push_back(unit);
        }
        MBUFFERPop(&video);
    }
    EXPECT_EQ(demux.malformedUnits, 0u);
    ASSERT_EQ(slices.size(), reference.size());
    for (size_t i = 0; i < slices.size(); ++i) {
        EXPECT_EQ(slices[i], reference[i]) << "slice " << i;
    }
    EXPECT_EQ(keys, 2);  // one IDR a second
    MBUFFERReset(1, &video);
    MBUFFERSYSBufferReset(1, &ring);
}

TEST(RtpFramedPeer, OurPacketsDecodeInFfmpeg) {
    const std::string dir = testenv::makeTempDir("rtppack");
    const std::string clip = makeClip(dir);
    const std::string annexPath = dir + "/all.h264";
    const testenv::ProcessResult r =
        testenv::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-c",
                             "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", annexPath});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<Bytes> units = annexB(readFile(annexPath));

    // One NAL unit per frame of the queue; a picture's time for all its units.
    MBUFFER video{};
    MBUFFERInit(nullptr, 1 << 21, &video);
    int64_t ts = 0;
    for (const Bytes& u : units) {
        MBUFFERFrameInfo info{};
        const int type = u[4] & 0x1F;
        // The packer drops frames until it meets parameter sets or a key frame, so IDR slices must
        // carry the key bit.
        MBUFFERFrameSetBit28(type == 5 ? 1 : 0, &info);
        info.timestamp = ts;
        info.timestamp2 = ts;
        ASSERT_EQ(MBUFFERWriteWithInfo(u.data(), static_cast<int32_t>(u.size()), &info, &video), 0);
        // Time moves on only after a slice, so parameter sets share the time of the picture they
        // precede. The step is 90000 / 25 = 3600: SPS, PPS and the first IDR get 0, the next slice
        // 3600.
        if (isSlice(u)) {
            ts += 3600;
        }
    }
    // Delimiters after the last picture: the first, at a later time, tells the receiver that
    // the last picture is whole; the packer keeps the second as the queue's newest frame.
    const Bytes tail = {0, 0, 0, 1, 0x09, 0xF0};
    // After 50 slices ts is 180000, so the delimiters get 180000 and 183600.
    for (int i = 0; i < 2; ++i) {
        MBUFFERFrameInfo last{};
        last.timestamp = ts + 3600 * i;
        MBUFFERWriteWithInfo(tail.data(), static_cast<int32_t>(tail.size()), &last, &video);
    }

    MBUFFERSYS out{};
    MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 22, &out);
    KXRtpPackContext pack;
    kx_rtppack_init(&pack);
    // Interleaving puts the four-byte head before each packet; the sending loop needs its length
    // to find where packets end in the ring.
    kx_rtppack_set_interleave(1, &pack);
    kx_rtppack_set_mode(2, &pack);
    kx_rtppack_set_codecs(210, 100, &pack);
    kx_rtppack_set_queues(nullptr, &video, &pack);
    kx_rtppack_set_output(&out, &pack);
    // Parameter sets ahead of the first key frame go first; every frame is one step.
    int steps = 0;
    // -2 means that only the newest frame is left. The step limit ends the loop should another
    // result, such as -4 for a full ring, keep coming back.
    while (kx_rtppack_step(&pack) != -2 && steps < 10000) {
        ++steps;
    }
    ASSERT_EQ(MBUFFERCount(&video), 1);

    UdpSocket receiverPort;  // reserves a free port for ffmpeg, then lets it go
    const int port = receiverPort.port;
    close(receiverPort.fd);
    // Keeps the destructor from closing a descriptor number that may by then belong to something
    // else.
    receiverPort.fd = -1;
    const std::string sdp = dir + "/ours.sdp";
    {
        std::ofstream f(sdp);
        // The SDP carries no parameter sets, so ffmpeg can learn them only from the packets. Mode
        // 1 allows the FU-A fragments that the packer makes of large units.
        f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ours\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
          << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
          << "a=fmtp:96 packetization-mode=1\r\n";
    }
    const std::string yuv = dir + "/out.yuv";
    testenv::ProcessResult decoded;
    std::thread decoder([&] {
        decoded = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-threads", "1",
             "-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-frames:v", std::to_string(kFrames),
             "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv},
            {}, 20000);
    });
    // What is sent before ffmpeg has bound its port is lost.
    const bool listening = testenv::eventually([&] { return peers::udpBoundOn(port); });
    // The thread must be joined before the assertion can leave the test, and decoded.err may be
    // read only once the thread has finished writing it.
    if (!listening) {
        decoder.join();
    }
    ASSERT_TRUE(listening) << "ffmpeg never bound port " << port << ": " << decoded.err;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t head[4];
    int sentPackets = 0;
    // Only the length is used from the head, which is not sent: plain RTP over UDP has no such
    // framing. A length of 0x05 0xAC is a 1,452-byte packet. The loop ends when no further head
    // can be read.
    while (MBUFFERSYSBufferRead(head, 4, &out) == 0) {
        const int32_t n = (head[2] << 8) | head[3];
        Bytes packet(static_cast<size_t>(n));
        ASSERT_EQ(MBUFFERSYSBufferRead(packet.data(), n, &out), 0);
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ++sentPackets;
        // Paced, so that the receiver's socket never overflows.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
    decoder.join();
    // Every picture needs at least one packet and the parameter sets come on top, so the count
    // must exceed the number of frames.
    EXPECT_GT(sentPackets, kFrames);
    struct stat st {};
    ASSERT_EQ(stat(yuv.c_str(), &st), 0) << decoded.err;
    // yuv420p takes one and a half bytes a pixel: 320 * 240 * 3 / 2 = 115,200 bytes a picture,
    // 5,760,000 for all 50. A single lost picture would show in the size.
    EXPECT_EQ(st.st_size, static_cast<off_t>(kFrames) * kWidth * kHeight * 3 / 2) << decoded.err;
    MBUFFERReset(1, &video);
    MBUFFERSYSBufferReset(1, &out);
}

}  // namespace
