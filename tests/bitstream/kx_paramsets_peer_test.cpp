#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/kx_nal.h"
#include "bitstream/kx_paramsets.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"
#include "util/container/kxwbitreader.h"

// The parameter sets of clips that ffmpeg's libx264 and libx265 encode, read as callers read
// them (find the unit, remove the escapes, read), against ffprobe's size and rate.
namespace {

using Bytes = std::vector<uint8_t>;

struct Probe {
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 0;
};

// Encodes a short test clip as a raw elementary stream; its bytes, empty on failure.
std::string encode(const std::string& dir, const std::string& encoder, int width, int height,
                   const std::string& rate, const std::string& extra) {
    const std::string path = dir + "/clip" + (encoder == "libx264" ? ".h264" : ".hevc");
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i",
                                     "testsrc=size=" + std::to_string(width) + "x" +
                                         std::to_string(height) + ":rate=" + rate,
                                     "-frames:v", "3", "-pix_fmt", "yuv420p", "-c:v", encoder};
    if (encoder == "libx264") {
        argv.insert(argv.end(), {"-qp", "30", "-x264-params", extra});
    } else {
        argv.insert(argv.end(), {"-x265-params", "log-level=none:qp=30" + extra});
    }
    argv.push_back(path);
    if (testenv::runProcess(argv).exitCode != 0) {
        return {};
    }
    return testenv::readFile(path);
}

Probe probe(const std::string& path) {
    const testenv::ProcessResult r = testenv::runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,r_frame_rate", "-of", "csv=p=0", path});
    Probe p;
    std::sscanf(r.out.c_str(), "%d,%d,%d/%d", &p.width, &p.height, &p.rateNum, &p.rateDen);
    return p;
}

// Finds the SPS (type 7 or 33) and reads it as the callers do.
template <typename Sets, typename Parse>
int32_t readSps(const std::string& stream, bool h265, Sets* sets, Parse parse) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    int32_t at = 0;
    const int32_t size = static_cast<int32_t>(stream.size());
    for (;;) {
        int32_t header = 0;
        const int32_t type = h265 ? kx_h265_next_nal_type(data + at, &header, size - at)
                                  : kx_h264_next_nal_type(data + at, &header, size - at);
        if (type < 0) {
            return -1;
        }
        at += header;
        if (type == (h265 ? 33 : 7)) {
            break;
        }
    }
    const uint8_t* cursor = data + at - 3;
    int32_t length = size - at + 3;
    h265 ? kx_h265_next_nal(&cursor, &length) : kx_h264_next_nal(&cursor, &length);
    const int32_t unitLength = length - 3;
    Bytes unit(static_cast<size_t>(unitLength));
    int32_t n = 0;
    kx_nal_remove_epb(unit.data(), &n, data + at, unitLength);
    unit.resize(static_cast<size_t>(n));
    KXWBitReader reader{};
    KXWBitReaderInit(unit.data(), n, &reader);
    *sets = Sets{};
    sets->reader = &reader;
    const int32_t result = parse(sets);
    sets->reader = nullptr;
    return result;
}

struct ClipCase {
    int width, height;
    std::string rate;
    int expectedRate;  // the integer the readers give
};

const ClipCase kClips[] = {
    {1920, 1080, "25", 25}, {1280, 720, "30", 30}, {352, 288, "15", 15},
    {100, 60, "50", 50},    {640, 360, "30000/1001", 29},
};

// libx264 clips: size and rate as ffprobe reports them (30000/1001 reads 29).
TEST(KxParamSetsPeer, H264SpsMatchesFfprobe) {
    const std::string dir = testenv::makeTempDir("h264sps");
    for (const ClipCase& c : kClips) {
        const std::string stream = encode(dir, "libx264", c.width, c.height, c.rate, "");
        ASSERT_FALSE(stream.empty()) << c.width << "x" << c.height;
        const Probe p = probe(dir + "/clip.h264");
        KXH264ParamSets sets;
        ASSERT_EQ(readSps(stream, false, &sets, kx_h264_parse_sps), 0);
        EXPECT_EQ(sets.width, p.width);
        EXPECT_EQ(sets.height, p.height);
        EXPECT_EQ(sets.frameRate, c.expectedRate) << c.rate;
        if (p.rateDen == 1) {
            EXPECT_EQ(sets.frameRate, p.rateNum);
        }
    }
}

// libx265 clips: size and rate as ffprobe reports them.
TEST(KxParamSetsPeer, H265SpsMatchesFfprobe) {
    const std::string dir = testenv::makeTempDir("h265sps");
    for (const ClipCase& c : kClips) {
        const std::string stream = encode(dir, "libx265", c.width, c.height, c.rate, "");
        ASSERT_FALSE(stream.empty()) << c.width << "x" << c.height;
        const Probe p = probe(dir + "/clip.hevc");
        KXH265ParamSets sets;
        ASSERT_EQ(readSps(stream, true, &sets, kx_h265_parse_sps), 0);
        EXPECT_EQ(sets.width, p.width);
        EXPECT_EQ(sets.height, p.height);
        EXPECT_EQ(sets.frameRate, c.expectedRate) << c.rate;
        EXPECT_EQ(sets.chromaFormat, 1);
        EXPECT_EQ(sets.lumaBitDepth, 0);
        if (p.rateDen == 1) {
            EXPECT_EQ(sets.frameRate, p.rateNum);
        }
    }
}

// The slice QP of every picture of a constant-QP clip: init_qp + slice_qp_delta = 30, through
// the PPS and slice-header readers (B-frames, CABAC and several references included).
TEST(KxParamSetsPeer, SliceQpOfConstantQpClips) {
    const std::string dir = testenv::makeTempDir("sliceqp");
    for (const std::string encoder : {"libx264", "libx265"}) {
        const bool h265 = encoder == "libx265";
        const std::string stream =
            encode(dir, encoder, 320, 240, "25", h265 ? ":bframes=2:ipratio=1:pbratio=1" : "bframes=2:ref=3:ipratio=1:pbratio=1");
        ASSERT_FALSE(stream.empty()) << encoder;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
        std::vector<int32_t> offsets(256), lengths(256), types(256), qp(256);
        int32_t count = 0;
        KXH264ParamSets h264{};
        KXH265ParamSets hevc{};
        const int32_t size = static_cast<int32_t>(stream.size());
        const int32_t total =
            h265 ? kx_h265_scan_slice_qp(data, size, 1, &count, offsets.data(), lengths.data(),
                                         types.data(), qp.data(), 256, &hevc)
                 : kx_h264_scan_slice_qp(data, size, 1, &count, offsets.data(), lengths.data(),
                                         types.data(), qp.data(), 256, &h264);
        ASSERT_GT(total, 0) << encoder;
        int slices = 0;
        for (int32_t i = 0; i < count; ++i) {
            // The unit types that the readers take as slices.
            const bool slice = h265 ? (types[i] == 1 || types[i] == 19)
                                    : (types[i] == 1 || types[i] == 5);
            if (!slice) {
                continue;
            }
            ++slices;
            const int32_t init = h265 ? hevc.init_qp_minus26 : h264.pic_init_qp_minus26;
            EXPECT_EQ(26 + init + qp[i], 30) << encoder << " unit " << i << " type " << types[i];
        }
        // H.265: only the P picture (type 1); libx265 codes the IDR as type 20 and the B picture as
        // type 0, which the readers do not take as slices.
        EXPECT_EQ(slices, h265 ? 1 : 3) << encoder;
    }
}

}  // namespace
