#include "player/codec/kxplayerencodepipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/player/encode_fixtures.h"
#include "tests/player/es_fixtures.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

// What the encode pipeline writes, read back by the ffmpeg programs: the AAC stream by ffprobe,
// the talk-back G.711 frames decoded by ffmpeg and compared with the sound that went in.
namespace {

using encfix::Harness;
using encfix::Packet;
using encfix::sine;

std::string joined(const std::vector<Packet>& packets) {
    std::string out;
    for (const Packet& p : packets) {
        out.append(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    }
    return out;
}

// The ADTS stream of the AAC encoder is read by ffprobe at the rate and channels it was made for.
TEST(EncodePipelinePeerTest, AacStreamReadsBackAtItsRateAndChannels) {
    const std::string dir = testenv::makeTempDir("encaac");
    struct Case {
        int rate;
        int channels;
    };
    for (const Case& c : {Case{48000, 2}, Case{16000, 1}, Case{44100, 2}}) {
        SCOPED_TRACE(c.rate);
        Harness h;
        h.format(200, -1);
        h.command(3, 1);
        int64_t at = 0;
        for (int i = 0; i < 40; ++i) {
            // Blocks that are not 1,024 samples long: they are gathered and cut.
            ASSERT_TRUE(h.pushAudio(sine(1500, c.channels, c.rate, 440, 8000, at), c.channels,
                                    c.rate, at, c.rate));
            at += 1500;
            h.step(3);
        }
        ASSERT_EQ(encfix::stopGracefully(h, 3, nullptr).id, 4u);
        const std::vector<Packet> packets = h.audioPackets();
        const std::string path = dir + "/out" + std::to_string(c.rate) + ".aac";
        testenv::writeFile(path, joined(packets));
        std::string errors;
        auto streams = esfix::ffprobeStreams(
            path, "stream=codec_name,sample_rate,channels,nb_read_packets", &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["codec_name"], "aac");
        EXPECT_EQ(streams[0]["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(streams[0]["channels"], std::to_string(c.channels));
        EXPECT_EQ(streams[0]["nb_read_packets"], std::to_string(packets.size()));
        // Every input sample is in a block: 60,000 samples need 59 blocks (and the priming one).
        EXPECT_GE(packets.size(), 59u);
    }
}

// Talk-back G.711 at 16 kHz: 1,024-byte frames that ffmpeg decodes back to the input within
// G.711's quantisation error (mu-law by default, A-law on request).
TEST(EncodePipelinePeerTest, TalkBackG711DecodesToItsInput) {
    const std::string dir = testenv::makeTempDir("encg711");
    struct Case {
        int32_t codec;
        const char* format;
    };
    for (const Case& c : {Case{211, "mulaw"}, Case{210, "alaw"}}) {
        SCOPED_TRACE(c.format);
        Harness h;
        h.format(c.codec, -1, 16000, 1);
        h.command(3, 1);
        std::vector<int16_t> input;
        for (int i = 0; i < 50; ++i) {
            const std::vector<int16_t> block = sine(320, 1, 16000, 1000, 20000, 320 * i);
            input.insert(input.end(), block.begin(), block.end());
            ASSERT_TRUE(h.pushAudio(block, 1, 16000, 1 + 320 * i, 16000));
            h.step(2);
        }
        ASSERT_EQ(encfix::stopGracefully(h, 3, nullptr).id, 4u);
        const std::vector<Packet> packets = h.audioPackets();
        ASSERT_EQ(packets.size(), 16u);  // 16,000 samples: 15 whole frames and the rest
        for (size_t i = 0; i + 1 < packets.size(); ++i) {
            EXPECT_EQ(packets[i].bytes.size(), 1024u);
        }
        const std::string raw = dir + "/talk." + c.format;
        testenv::writeFile(raw, joined(packets));
        const std::string pcm = dir + "/talk_" + std::string(c.format) + ".s16";
        const testenv::ProcessResult p = testenv::runProcess(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", c.format, "-ar", "16000",
             "-ac", "1", "-i", raw, "-f", "s16le", pcm});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        const std::string decoded = testenv::readFile(pcm);
        ASSERT_EQ(decoded.size(), input.size() * 2);
        const auto* samples = reinterpret_cast<const int16_t*>(decoded.data());
        int worst = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            const int error = std::abs(samples[i] - input[i]);
            // Logarithmic steps: about 1/16 of the magnitude, a few units near zero.
            EXPECT_LE(error, std::abs(input[i]) / 16 + 64) << i;
            worst = std::max(worst, error);
        }
        EXPECT_GT(worst, 0);  // really quantised, not a copy
    }
}

}  // namespace
