#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/rtsp/kxsdp.h"
#include "peers/process.h"
#include "bitstream/kx_nal.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The description our RTSP server writes for an H.264 + PCMA session, handed to ffprobe as an
// .sdp file while ffmpeg sends the fixture's RTP to the ports it names.
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kVideoPayloadType = 96;
constexpr int kAudioPayloadType = 97;

// A UDP socket closed when it goes out of scope.
struct UdpSocket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~UdpSocket() {
        if (fd >= 0) {
            close(fd);
        }
    }
    UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds on all addresses (as ffprobe does for "c=IN IP4 0.0.0.0"); port 0 takes any free
    // one. The bound port, or 0 when it could not be bound.
    int bindAny(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            return 0;
        }
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
};

// Picks an even RTP port whose odd neighbour (the RTCP port ffprobe also opens) is free as
// well. The sockets stay bound in `held` so that a second call picks another pair; the caller
// releases them just before ffprobe starts. Another program may take a port in that gap (a race
// we accept): ffprobe then cannot bind it, exits with the error in its log, and the test fails
// with that log rather than passing wrongly.
int pickRtpPortPair(std::vector<std::unique_ptr<UdpSocket>>* held) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto rtp = std::make_unique<UdpSocket>();
        const int port = rtp->bindAny(0);
        if (port == 0 || port % 2 != 0 || port + 1 > 65535) {
            continue;
        }
        auto rtcp = std::make_unique<UdpSocket>();
        if (rtcp->bindAny(port + 1) != port + 1) {
            continue;
        }
        held->push_back(std::move(rtp));
        held->push_back(std::move(rtcp));
        return port;
    }
    return 0;
}

// The first NAL unit of `type` in an Annex B stream, without its start code and without the
// zero bytes that pad it up to the next start code.
Bytes findNal(const std::string& stream, int32_t type) {
    const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
    const auto size = static_cast<int32_t>(stream.size());
    for (int32_t pos = 0; pos + 3 < size; ++pos) {
        if (data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1) {
            continue;
        }
        const int32_t begin = pos + 3;
        if (kx_h264_first_nal_type(data + pos, size - pos) != type) {
            continue;
        }
        int32_t end = begin;
        while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) {
            ++end;
        }
        if (end + 2 >= size) {
            end = size;
        }
        while (end > begin && data[end - 1] == 0) {
            --end;
        }
        return Bytes(data + begin, data + end);
    }
    return {};
}

// The description with the port of its "m=<media>" line replaced; empty when there is none.
std::string withPort(const std::string& sdp, const std::string& media, int port) {
    const std::string prefix = "m=" + media + " ";
    const size_t at = sdp.find(prefix);
    if (at == std::string::npos || (at != 0 && sdp[at - 1] != '\n')) {
        return {};
    }
    const size_t portBegin = at + prefix.size();
    const size_t portEnd = sdp.find(' ', portBegin);
    if (portEnd == std::string::npos) {
        return {};
    }
    return sdp.substr(0, portBegin) + std::to_string(port) + sdp.substr(portEnd);
}

// One ffprobe section ("[STREAM]" ... "[/STREAM]") as its key=value lines.
struct Section {
    std::string name;
    std::vector<std::string> lines;
    bool has(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
};

std::vector<Section> sectionsOf(const std::string& output) {
    std::vector<Section> sections;
    std::istringstream in(output);
    std::string line;
    Section* open = nullptr;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            if (line[1] == '/') {
                open = nullptr;
            } else {
                sections.push_back({line.substr(1, line.size() - 2), {}});
                open = &sections.back();
            }
        } else if (open != nullptr) {
            open->lines.push_back(line);
        }
    }
    return sections;
}

int countSections(const std::vector<Section>& sections, const std::string& name,
                  const std::string& line) {
    int n = 0;
    for (const Section& s : sections) {
        n += (s.name == name && s.has(line)) ? 1 : 0;
    }
    return n;
}

// Runs ffmpeg to completion (fixtures); its error output when it fails.
void makeFixture(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 60000);
    ASSERT_TRUE(result.started) << "ffmpeg is not installed";
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// ffprobe reads our H.264 + PCMA description as h264 and pcm_alaw streams and takes RTP of
// both from the ports it names. The in-band SPS/PPS are stripped from what is sent, so the
// picture size and every decoded slice depend on the description's sprop-parameter-sets.
TEST(SdpPeer, FfprobeReadsWrittenDescription) {
    const std::string dir = testenv::makeTempDir("sdppeer");
    const std::string video = dir + "/fixture.h264";
    const std::string audio = dir + "/tone.wav";
    // Two seconds of each; a key frame every 0.4 s, so a receiver that joins late soon has
    // one to start from.
    makeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "50", "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-f", "h264",
                 video});
    makeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-c:a",
                 "pcm_alaw", "-ar", "8000", "-ac", "1", audio});
    if (HasFatalFailure()) {
        return;
    }

    const std::string stream = testenv::readFile(video);
    const Bytes sps = findNal(stream, 7);
    const Bytes pps = findNal(stream, 8);
    ASSERT_GE(sps.size(), 4u);
    ASSERT_GE(pps.size(), 2u);

    RTSPMEDIAINFO media;
    std::strcpy(media.videoEncoding, "H264");
    std::strcpy(media.audioEncoding, "PCMA");
    media.audioClockRate = 8000;
    media.audioChannels = 1;
    std::strcpy(media.serverAddress, "127.0.0.1");
    ASSERT_EQ(media.AddParamSet(sps.data(), static_cast<int32_t>(sps.size())), 0);
    ASSERT_EQ(media.AddParamSet(pps.data(), static_cast<int32_t>(pps.size())), 0);
    char text[2048];
    const int32_t length = media.BuildSdp(0, text, sizeof(text));
    ASSERT_GT(length, 0);
    const std::string written(text, static_cast<size_t>(length));
    ASSERT_NE(written.find("a=rtpmap:" + std::to_string(kVideoPayloadType) + " H264/90000\r\n"),
              std::string::npos)
        << written;
    ASSERT_NE(written.find("a=rtpmap:" + std::to_string(kAudioPayloadType) + " PCMA/8000\r\n"),
              std::string::npos)
        << written;

    std::vector<std::unique_ptr<UdpSocket>> held;
    const int videoPort = pickRtpPortPair(&held);
    const int audioPort = pickRtpPortPair(&held);
    ASSERT_NE(videoPort, 0);
    ASSERT_NE(audioPort, 0);
    const std::string description =
        withPort(withPort(written, "video", videoPort), "audio", audioPort);
    ASSERT_FALSE(description.empty()) << written;
    const std::string sdpPath = dir + "/session.sdp";
    std::ofstream(sdpPath, std::ios::binary) << description;

    // ffprobe ends by itself after 300 packets; by then it has read the stream parameters.
    // A round sends 100 audio packets, so the count cannot be reached on audio alone, even
    // when a loaded machine starts the video sender late.
    held.clear();
    peers::Process probe;
    ASSERT_TRUE(
        probe.start({"ffprobe", "-v", "error", "-protocol_whitelist", "file,udp,rtp",
                     "-show_streams", "-show_packets", "-read_intervals", "%+#300", "-show_entries",
                     "stream=codec_name,codec_type,width,height,sample_rate,channels:"
                     "packet=stream_index,codec_type",
                     sdpPath}));
    // Packets sent before ffprobe has opened its ports are lost: wait until both ports are
    // taken (a loaded machine may start it slowly).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (probe.running() && std::chrono::steady_clock::now() < deadline &&
           (UdpSocket().bindAny(videoPort) != 0 || UdpSocket().bindAny(audioPort) != 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int rounds = 0;
    // Should ffprobe still want packets when the files are sent, they are sent again. Each
    // round keeps the stream's SSRC and moves its sequence numbers on: ffprobe drops packets
    // that look older than the last one it took.
    while (probe.running() && std::chrono::steady_clock::now() < deadline && rounds < 12) {
        const std::string seq = std::to_string(1000 + rounds * 5000);
        ++rounds;
        peers::Process videoSender;
        peers::Process audioSender;
        // filter_units drops the in-band SPS and PPS (types 7 and 8): ffprobe must take them
        // from the description.
        ASSERT_TRUE(videoSender.start({"ffmpeg",
                                       "-nostdin",
                                       "-v",
                                       "error",
                                       "-re",
                                       "-i",
                                       video,
                                       "-c:v",
                                       "copy",
                                       "-bsf:v",
                                       "filter_units=remove_types=7|8",
                                       "-an",
                                       "-f",
                                       "rtp",
                                       "-payload_type",
                                       std::to_string(kVideoPayloadType),
                                       "-ssrc",
                                       "1111",
                                       "-seq",
                                       seq,
                                       "-sdp_file",
                                       dir + "/sentvideo.sdp",
                                       "rtp://127.0.0.1:" + std::to_string(videoPort)}));
        ASSERT_TRUE(audioSender.start(
            {"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", audio, "-vn", "-c:a", "pcm_alaw",
             "-f", "rtp", "-payload_type", std::to_string(kAudioPayloadType), "-ssrc", "2222",
             "-seq", seq, "-sdp_file", dir + "/sentaudio.sdp",
             // 160 samples (20 ms) a packet, as a camera sends them, so that audio and video
             // packets interleave within the packets ffprobe reads.
             "rtp://127.0.0.1:" + std::to_string(audioPort) + "?pkt_size=172"}));
        while ((videoSender.running() || audioSender.running()) && probe.running() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A sender that ended by itself must have sent its whole file; one still running when
        // ffprobe has read enough is simply stopped.
        for (peers::Process* sender : {&videoSender, &audioSender}) {
            if (sender->running()) {
                sender->stop();
            } else {
                EXPECT_EQ(sender->wait(0), 0) << sender->output();
            }
        }
    }
    const int probeExit = probe.wait(5000);
    const std::string output = probe.output();
    probe.stop();
    ASSERT_EQ(probeExit, 0) << "ffprobe did not finish after " << rounds << " sending rounds:\n"
                            << output << "\n"
                            << description;

    const std::vector<Section> sections = sectionsOf(output);
    EXPECT_EQ(countSections(sections, "STREAM", "codec_name=h264"), 1) << output;
    EXPECT_EQ(countSections(sections, "STREAM", "codec_name=pcm_alaw"), 1) << output;
    // Only the description's parameter sets can tell the picture size.
    EXPECT_EQ(countSections(sections, "STREAM", "width=160"), 1) << output;
    EXPECT_EQ(countSections(sections, "STREAM", "height=120"), 1) << output;
    EXPECT_EQ(countSections(sections, "STREAM", "sample_rate=8000"), 1) << output;
    EXPECT_EQ(countSections(sections, "STREAM", "channels=1"), 1) << output;
    // RTP of both media arrived on the rewritten ports and was taken under our payload types.
    EXPECT_GT(countSections(sections, "PACKET", "codec_type=video"), 0) << output;
    EXPECT_GT(countSections(sections, "PACKET", "codec_type=audio"), 0) << output;
}

}  // namespace
