/*
 * Feeds randomly damaged samples to four parsers: RTP packets, SDP texts, the RTSP client's
 * receive path and the RTSP server session's request reader. Each test seeds its own generator
 * with a constant and passes it by reference through mutate, so a run repeats the same inputs as
 * long as the number and order of the draws stay the same. Packets, clients and sessions are built
 * anew in each round, so only the generator carries state from one input to the next. A rejected
 * input is mostly a normal outcome; the assertions cover ranges and result codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/rtp/kxrtppacket.h"
#include "net/rtsp/kxrtspclient.h"
#include "net/rtsp/kxrtspserver.h"
#include "net/rtsp/kxsdp.h"
#include "bitstream/kx_nal.h"
#include "util/base/kxwlog.h"

// Mutation tests of every parser fed by the network: seeds are mutated (bit flips, byte
// changes, cuts, duplications) and each result is parsed from an exactly-sized heap copy, so
// AddressSanitizer reports any read or write outside it. The checks are the sanitizers' and the
// invariants noted per parser.
namespace {

using Bytes = std::vector<uint8_t>;

// Copies by the string's length, so zero bytes held in the string are kept.
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Applies one to four edits in sequence, each working on the result of the one before. The seed
// itself stays unchanged for later rounds. Plain remainders are used because mt19937's output is
// fixed by the C++ standard, while that of the standard distributions differs between libraries.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        const uint32_t kind = rng() % 5;
        // A cut at position 0 empties the data, and a remainder by size 0 would be undefined. The
        // next edit therefore only adds one random byte. If the cut was the last edit, the caller
        // receives an empty vector.
        if (out.empty()) {
            out.push_back(static_cast<uint8_t>(rng()));
            continue;
        }
        const size_t at = rng() % out.size();
        switch (kind) {
            case 0:
                out[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                out[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                out.resize(at);
                break;
            case 3:
                out.insert(out.begin() + static_cast<long>(at), out.begin(),
                           out.begin() + static_cast<long>(at));
                break;
            default:
                // Zero is chosen in about one of three insertions, far more often than a uniform
                // random byte would give it.
                out.insert(out.begin() + static_cast<long>(at),
                           static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
                break;
        }
    }
    return out;
}

// Rounds per test, not per seed: with three seeds each gets about 1333, with six about 666.
constexpr int kRounds = 4000;

// Must return void because of the ASSERT macros. A failed one leaves only this function, and the
// calling loop goes on with the next packet.
void rtpOnce(const Bytes& input) {
    std::vector<uint8_t> copy(input);
    RTPPACKET packet;
    ASSERT_EQ(
        packet.Attach(copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size())), 0);
    // A refused header or extension ends the round without failure; the lengths below are checked
    // only for packets that passed both steps.
    if (packet.ParseHeader() != 0) {
        return;
    }
    int64_t utc = -1;
    int32_t a = 0;
    int32_t b = 0;
    if (packet.ParseExtension(&utc, &b, &a) != 0) {
        return;
    }
    const int32_t payload = packet.GetPayloadLength();
    ASSERT_GE(payload, 0);
    ASSERT_LE(packet.GetHeaderLength() + payload, packet.GetLength());
    for (int32_t codec : {100, 101, 200, -1}) {
        packet.ParseFragmentHeader(codec);
    }
    // The extra byte keeps data() pointing at real storage when the payload is empty. The results
    // of the three calls are ignored, since only their memory accesses matter here.
    std::vector<uint8_t> out(static_cast<size_t>(payload) + 1);
    kx_nal_unescape(out.data(), packet.GetPayload(), payload);
    kx_h264_first_nal_type(packet.GetPayload(), payload);
    kx_h265_first_nal_type(packet.GetPayload(), payload);
}

// Mutated RTP packets with both extension profiles and the fragmentation headers.
TEST(NetMutation, RtpPackets) {
    // The first two have the extension bit set: 12 fixed bytes, 4 of extension header, then 3 or 2
    // words of data, so their payloads start at 28 and 24. These begin with an H.264 FU-A (0x7C)
    // and an H.265 fragmentation unit (0x62). The third has no extension but two CSRC entries, so
    // its payload, a start code and 0x67, begins at 12 + 8 = 20.
    const std::vector<Bytes> seeds = {
        {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0,    0,    0,    1,    0x01, 0x00, 0x00, 0x03,
         3,    0,    0, 1, 4, 0, 0, 0, 0x65, 0x53, 0xF1, 0x7B, 0x7C, 0x85, 0x00},
        {0x90, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0,    1,    0x00, 0x01,
         0x00, 0x02, 0, 6, 0, 0, 0, 0, 0, 0, 0x62, 0x01, 0x93},
        {0x82, 0xE0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 1, 0x67},
    };
    std::mt19937 rng(1234);
    for (int i = 0; i < kRounds; ++i) {
        rtpOnce(mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng));
    }
}

// Mutated descriptions.
TEST(NetMutation, SessionDescriptions) {
    const Bytes seed = bytesOf(
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:rtsp://h/trackID=1\r\n"
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
        "a=fmtp:97 mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=1408\r\n"
        "a=control:track2\r\n");
    std::mt19937 rng(99);
    for (int i = 0; i < kRounds; ++i) {
        std::vector<uint8_t> copy = mutate(seed, rng);
        if (copy.empty()) {
            continue;
        }
        KXWByteBuffer buffer{};
        KXWByteBufferInit(copy.data(), 0, static_cast<int32_t>(copy.size()),
                          static_cast<int32_t>(copy.size()), &buffer);
        SDPINFO info;
        // Damaged text must still give 0: unlike the packet test, a refusal here is a failure.
        ASSERT_EQ(SdpParse(&buffer, &info), 0);
        // A length below the array size shows that the terminator lies inside the array, however
        // long the mutated value was.
        ASSERT_LT(std::char_traits<char>::length(info.audioEncoding), sizeof(info.audioEncoding));
        ASSERT_LT(std::char_traits<char>::length(info.controlPrefix), sizeof(info.controlPrefix));
    }
}

// Mutated replies and interleaved streams through the client's receive path.
TEST(NetMutation, RepliesAndInterleavedStreams) {
    const std::string sdp = "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n";
    const std::vector<Bytes> seeds = {
        bytesOf("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: rtsp://h/\r\nSession: 1A2B;timeout=6"
                "\r\nContent-Type: application/sdp\r\nContent-Length: " +
                std::to_string(sdp.size()) + "\r\n\r\n" + sdp),
        bytesOf("RTSP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"b\"\r\n"
                "WWW-Authenticate: Basic realm=\"a\"\r\nTransport: RTP/AVP;client_port=1-2;"
                "server_port=3-4;ssrc=ABCD\r\nRTP-Info: url=rtsp://h/trackID=1;seq=5;rtptime=6\r\n"
                "\r\n"),
        bytesOf(std::string("$\x00\x00\x05") + std::string("\x80\x60\x00\x01\x41", 5) +
                "RTSP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"
                "{}$\x02\x00\x01Z"),
    };
    std::mt19937 rng(7);
    testing::internal::CaptureStdout();
    for (int i = 0; i < kRounds; ++i) {
        const Bytes input = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
        KX_RTSPCLIENT client("rtsp://h/live");
        client.SetMediaMask(3);
        client.SetInterleavedChannel(1, 0);
        client.SetInterleavedChannel(0, 2);
        // Even rounds append the whole input at once, odd rounds deliver it in pieces. As 2 and 3
        // share no factor, each of the three seeds takes both paths within six rounds.
        if (i % 2 == 0) {
            client.AppendReceived(input.data(), static_cast<int32_t>(input.size()));
            for (int step = 0; step < 4; ++step) {
                client.ParseResponse(step % 3);
            }
            client.SkipToResponse();
            client.BuildSetup(2);
        } else {
            size_t offset = 0;
            // Hands out 1, 2, then 4 bytes in turn (offsets 0, 1, 3, then 7 again) while space
            // allows, so headers and bodies arrive split. With no free space it returns 0 and the
            // offset stays.
            client.SetReceiveFunction([&](KXWByteBuffer* b) {
                if (offset >= input.size()) {
                    return -3;
                }
                const size_t n = std::min<size_t>(1 + (offset % 7), input.size() - offset);
                const int32_t room = KXWByteBufferFreeSpace(b);
                const size_t m = std::min<size_t>(n, static_cast<size_t>(room));
                std::copy(input.begin() + static_cast<long>(offset),
                          input.begin() + static_cast<long>(offset + m), KXWByteBufferCurrent(b));
                KXWByteBufferAdvance(static_cast<int32_t>(m), b);
                offset += m;
                return static_cast<int>(m);
            });
            // The offset is shared with the receive function, so the loop ends once all input is
            // handed out. The limit of 64 stops a client that takes nothing more.
            for (int step = 0; step < 64 && offset < input.size(); ++step) {
                ASSERT_GE(client.ReceiveInterleaved(), -1);
            }
        }
        ASSERT_LT(client.GetSessionId().size(), 64u);
    }
    testing::internal::GetCapturedStdout();
}

// Mutated requests and interleaved frames read by a server session from its receive buffer.
// Whatever comes, the reader answers 0, -1 or -11, never grows the buffered bytes, and keeps
// the set-up state it accepted within its ranges.
TEST(NetMutation, ServerSessionRequests) {
    const std::vector<Bytes> seeds = {
        bytesOf("OPTIONS rtsp://10.0.0.1:554/stream1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"),
        bytesOf("DESCRIBE rtsp://10.0.0.1:554/stream1 RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: x\r\n"
                "\r\n"),
        bytesOf("SETUP rtsp://10.0.0.1:554/stream1/track2 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
                "RTP/AVP/TCP;unicast;interleaved=0-1\r\nSmart-Encoder: VirtualIFrame=1\r\n\r\n"),
        bytesOf("SETUP rtsp://10.0.0.1:554/stream1/track1 RTSP/1.0\r\nCSeq: 4\r\nSession: "
                "00001234\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n"),
        bytesOf("SET_PARAMETER rtsp://h/stream1 RTSP/1.0\r\nCSeq: 5\r\nSession: 00001234\r\n"
                "Content-Length: 4\r\n\r\nab\r\n"),
        []() {
            // Interleaved frames around a request; the zero bytes need the literal's size.
            static const char frames[] =
                "$\x01\x00\x08\x80\xc8\x00\x01\x00\x00\x00\x01PLAY rtsp://h/stream1 "
                "RTSP/1.0\r\nCSeq: 6\r\nSession: 00001234\r\n\r\n$\x00\x00\x02"
                "ab";
            // Subtracting 1 drops the literal's own terminator. The frames are channel 1 with 8
            // bytes and channel 0 with 2. The literal is split before "ab" because those letters
            // would otherwise be read as part of the hex escape.
            return bytesOf(std::string(frames, sizeof(frames) - 1));
        }(),
    };
    std::mt19937 rng(4321);
    for (int i = 0; i < kRounds; ++i) {
        const Bytes input = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
        KXRTSPSERVERSESSION session(-1);
        // Equals the Session value in the seeds, so an undamaged header names this session.
        std::snprintf(session.m_sessionId, sizeof(session.m_sessionId), "00001234");
        // With six seeds the parity ties each seed to one starting value: the TCP SETUP (index 2)
        // starts from 0, the UDP one (index 3) from 1. An odd number of seeds would mix them.
        session.m_interleaved = i % 2;
        RTPSERVER* rtp = new RTPSERVER;
        rtp->CreateTcpTrack(&session, 2, 0, 1);
        session.m_rtpServer = rtp;
        const size_t n = std::min<size_t>(input.size(), kRtspServerBufferSize);
        std::memcpy(session.m_recvData, input.data(), n);
        // The position counts the buffered bytes, so it must match what was copied, at most the
        // buffer's size.
        session.m_recv.pos = static_cast<int32_t>(n);
        for (int step = 0; step < 64; ++step) {
            const int32_t before = session.m_recv.pos;
            const int result = session.ReadRequest();
            ASSERT_TRUE(result == 0 || result == -1 || result == -11) << result;
            ASSERT_LE(session.m_recv.pos, before);
            ASSERT_GE(session.m_recv.pos, 0);
            ASSERT_GE(session.m_kind, -1);
            ASSERT_LT(session.m_kind, kRtspMethodCount);
            // Only the two lowest bits may be set, whatever track number a mutated SETUP carries.
            ASSERT_EQ(session.m_setupMask & ~3, 0);
            // The ranges hold only after an accepted SETUP for track 2, whose values sit at index
            // 1. The mode is read after parsing, since it decides whether channels or ports apply.
            if (result == 0 && session.m_kind == KX_RTSP_SETUP && session.m_trackNumber == 2) {
                if (session.m_interleaved != 0) {
                    ASSERT_LE(session.m_rtcpChannel[1], 999);
                    ASSERT_GE(session.m_rtcpChannel[1], 0);
                } else {
                    ASSERT_LE(session.m_clientRtcpPort[1], 65535);
                    ASSERT_GE(session.m_clientRtcpPort[1], 1);
                }
            }
            // Stops when the buffer is empty or a call consumed nothing, as no further bytes will
            // come. A -1 that did consume bytes goes on, so the data after a bad request is read
            // too.
            if (result == -11 || session.m_recv.pos == 0 || session.m_recv.pos == before) {
                break;
            }
        }
    }
}

}  // namespace
