#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/rtp/kxrtpexecutor.h"
#include "net/rtp/kxrtprecvsession.h"
#include "peers/process.h"
#include "rtp_test_ring.h"
#include "rtp_test_session.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "util/crypto/kxwbase64.h"
#include "util/base/kxwclock.h"

namespace {

using rtptest::Bytes;

// Runs ffmpeg to completion (fixtures); its error output when it fails.
void runFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testenv::ProcessResult result = testenv::runProcess(argv, {}, 120000);
    ASSERT_TRUE(result.started) << "ffmpeg is not installed";
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// NAL units of an Annex-B byte stream (3- or 4-byte start codes; the zero byte of a 4-byte
// start code is not part of the unit before it).
std::vector<Bytes> splitAnnexB(const uint8_t* data, size_t size) {
    std::vector<Bytes> units;
    size_t begin = SIZE_MAX;
    for (size_t pos = 0; pos + 2 < size; ++pos) {
        if (data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) {
            if (begin != SIZE_MAX) {
                size_t end = pos;
                while (end > begin && data[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(data + begin, data + end);
            }
            begin = pos + 3;
            pos += 2;
        }
    }
    if (begin != SIZE_MAX && begin <= size) {
        units.emplace_back(data + begin, data + size);
    }
    return units;
}

std::vector<Bytes> splitAnnexB(const std::string& stream) {
    return splitAnnexB(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
}

// The value of `key=` in a description line, up to ';' or the end of the line.
std::string fmtpValue(const std::string& sdp, const std::string& key) {
    const size_t at = sdp.find(key + "=");
    if (at == std::string::npos) {
        return {};
    }
    const size_t begin = at + key.size() + 1;
    const size_t end = sdp.find_first_of(";\r\n", begin);
    return sdp.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

Bytes base64(const std::string& text) {
    Bytes out(text.size());
    const int n = KXWBase64Decode(text.c_str(), static_cast<int>(text.size()), out.data());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

struct PeerCase {
    const char* name;
    int32_t codec;
    std::vector<std::string> encoder;  // ffmpeg's encoder arguments
    const char* toAnnexB;              // the bit-stream filter to Annex B
    const char* keepSlices;            // filter_units types that are not slices
    const char* muxer;                 // raw elementary-stream muxer
    int (*nalType)(const Bytes& nal);
    int32_t maxSliceType;
    std::vector<std::string> spropKeys;  // in the order of the parameter-set types below
    std::vector<int> spropTypes;
};

int h264Type(const Bytes& nal) {
    return nal.empty() ? -1 : nal[0] & 0x1F;
}
int h265Type(const Bytes& nal) {
    return nal.empty() ? -1 : (nal[0] >> 1) & 0x3F;
}

// ffmpeg sends a clip as RTP (small packets, so large slices go as fragmentation units) to our
// receive session's UDP ports while its executor thread runs: every slice NAL unit written to
// the ring equals, in order, the slices of the Annex-B reference, and the parameter sets of
// the SDP's sprop values equal those of the clip (and any sent in-band).
TEST(RtpRecvSessionPeer, FfmpegRtpSenderSlicesArriveWhole) {
    const PeerCase cases[] = {
        {"H.264",
         kRtpCodecH264,
         {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"},
         "h264_mp4toannexb",
         "6|7|8|9",
         "h264",
         h264Type,
         5,
         {"sprop-parameter-sets"},
         {7, 8}},
        {"H.265",
         kRtpCodecH265,
         {"-c:v", "libx265", "-x265-params", "log-level=error:info=0", "-g", "25", "-tag:v",
          "hvc1"},
         "hevc_mp4toannexb",
         "32|33|34|35|39|40",
         "hevc",
         h265Type,
         31,
         {"sprop-vps", "sprop-sps", "sprop-pps"},
         {32, 33, 34}},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testenv::makeTempDir("rtprecvpeer");
        const std::string clip = dir + "/clip.mp4";
        const std::string reference = dir + "/reference";
        const std::string withSets = dir + "/withsets";
        const std::string sdpPath = dir + "/sent.sdp";
        // Made without SEI, so that no access unit holds two small NAL units that the sender
        // would aggregate (aggregation packets are not received).
        std::vector<std::string> make = {"-f",        "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                         "-frames:v", "50"};
        make.insert(make.end(), c.encoder.begin(), c.encoder.end());
        const std::string noSei = c.codec == kRtpCodecH264 ? "filter_units=remove_types=6"
                                                           : "filter_units=remove_types=39|40";
        make.insert(make.end(), {"-pix_fmt", "yuv420p", "-bsf:v", noSei, clip});
        runFfmpeg(make);
        runFfmpeg({"-i", clip, "-c", "copy", "-bsf:v",
                   std::string(c.toAnnexB) + ",filter_units=remove_types=" + c.keepSlices, "-f",
                   c.muxer, reference});
        runFfmpeg({"-i", clip, "-c", "copy", "-bsf:v", c.toAnnexB, "-f", c.muxer, withSets});
        if (HasFatalFailure()) {
            return;
        }
        const std::vector<Bytes> slices = splitAnnexB(testenv::readFile(reference));
        ASSERT_EQ(slices.size(), 50u);
        size_t largest = 0;
        for (const Bytes& s : slices) {
            ASSERT_LE(c.nalType(s), c.maxSliceType);
            largest = std::max(largest, s.size());
        }
        ASSERT_GT(largest, 1000u);  // some slices go as fragmentation units

        RTPRECVSESSION session;
        ASSERT_EQ(session.Create(0, kRtpRecvMaskVideo), 0);
        session.SetCodecs(-1, c.codec, rtptest::makeSdp());
        int32_t p[4];
        session.GetLocalPorts(&p[0], &p[1], &p[2], &p[3]);
        rtptest::UdpServerTrack feedback;  // takes the punches, ACKs and reports
        ASSERT_EQ(session.SetPeers("127.0.0.1", kRtpRecvMaskVideo, 0, 0, feedback.rtpPort(),
                                   feedback.rtcpPort()),
                  0);
        session.SetBaseTimestamps(0, 0, 0, 0);
        rtptest::Ring ring(4 << 20);
        session.SetFrameRings(nullptr, ring.get());
        RTPEXECUTOR executor(1);
        ASSERT_EQ(executor.AddSession(&session), 0);
        ASSERT_EQ(executor.Start(), 0);

        peers::Process sender;
        ASSERT_TRUE(sender.start(
            {"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", clip, "-c", "copy", "-f", "rtp",
             "-pkt_size", "500", "-sdp_file", sdpPath,
             "rtp://127.0.0.1:" + std::to_string(p[2]) + "?rtcpport=" + std::to_string(p[3])}));
        // Read as the data source does (the oldest frame while another follows it).
        std::vector<rtptest::Frame> frames;
        auto readSome = [&] {
            while (MBUFFERCount(ring.get()) > 1) {
                const uint8_t* d = MBUFFERFrontData(ring.get());
                frames.push_back(
                    {Bytes(d, d + MBUFFERFrontSize(ring.get())), *MBUFFERFrontInfo(ring.get())});
                MBUFFERPop(ring.get());
            }
        };
        const uint64_t deadline = KXWGetTickCount() + 60000;
        while (sender.running() && KXWGetTickCount() < deadline) {
            readSome();
            KXWSleep(2);
        }
        const int exitCode = sender.wait(1000);
        // What is still in the socket.
        const uint64_t settle = KXWGetTickCount() + 300;
        while (KXWGetTickCount() < settle) {
            readSome();
            KXWSleep(2);
        }
        executor.Stop();
        executor.Join();
        executor.RemoveSession(&session);
        for (rtptest::Frame& f : ring.drain()) {
            frames.push_back(std::move(f));
        }
        ASSERT_EQ(exitCode, 0) << sender.output();

        std::vector<Bytes> receivedSlices;
        std::vector<Bytes> receivedSets;
        int keyFrames = 0;
        for (const rtptest::Frame& f : frames) {
            keyFrames += MBUFFERFrameGetBit28(&f.info);
            for (Bytes& nal : splitAnnexB(f.data.data(), f.data.size())) {
                (c.nalType(nal) <= c.maxSliceType ? receivedSlices : receivedSets)
                    .push_back(std::move(nal));
            }
        }
        ASSERT_EQ(receivedSlices.size(), slices.size());
        for (size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(receivedSlices[i], slices[i]) << "slice " << i;
        }
        if (c.codec == kRtpCodecH264) {
            EXPECT_EQ(keyFrames, 2);  // the IDR pictures at 0 and 25
        }

        // The description's parameter sets are the clip's.
        const std::string sdp = testenv::readFile(sdpPath);
        std::vector<Bytes> sprop;
        for (const std::string& key : c.spropKeys) {
            std::string value = fmtpValue(sdp, key);
            for (size_t comma; (comma = value.find(',')) != std::string::npos;) {
                sprop.push_back(base64(value.substr(0, comma)));
                value.erase(0, comma + 1);
            }
            sprop.push_back(base64(value));
        }
        ASSERT_EQ(sprop.size(), c.spropTypes.size()) << sdp;
        const std::vector<Bytes> clipUnits = splitAnnexB(testenv::readFile(withSets));
        for (size_t i = 0; i < sprop.size(); ++i) {
            EXPECT_EQ(c.nalType(sprop[i]), c.spropTypes[i]);
            const auto it = std::find(clipUnits.begin(), clipUnits.end(), sprop[i]);
            EXPECT_NE(it, clipUnits.end()) << "sprop " << i << " is not in the clip";
        }
        for (const Bytes& set : receivedSets) {
            EXPECT_NE(std::find(sprop.begin(), sprop.end(), set), sprop.end())
                << "an in-band parameter set differs from the description";
        }
    }
}

}  // namespace
