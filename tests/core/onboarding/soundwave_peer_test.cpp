/*
 * Checks the sound-wave encoder and decoder against programs that share none of their code.
 * Samples travel as headerless 16-bit files in a fresh temporary directory: one test writes a
 * single chord and has numpy name its strongest frequencies, the other sends whole encoded frames
 * through sox and feeds the result to the decoder. Python with numpy, and sox, must be runnable,
 * or the exit-code assertions fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/onboarding/soundwave.h"
#include "core/onboarding/soundwavefixture.h"
#include "peers/process.h"
#include "support/peer_process.h"
#include "support/test_env.h"

// The sound-wave audio against outside programs: numpy's FFT finds the chord's tones, and sox
// pads and attenuates the audio as a room and a microphone would before it is decoded.
namespace {

using soundwavetest::Decoder;
using soundwavetest::modulate;

// Writes samples in host byte order, which the readers take as little-endian. The stream closes on
// return, so the file is complete before another process opens it.
void writeRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
}

// A missing file gives an empty vector, and an odd last byte is dropped: 5 bytes yield 2 samples.
std::vector<int16_t> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The three strongest spectral peaks of symbol 0's chord lie at 3,000, 4,171.875 and
// 5,343.75 Hz (numpy, 600 samples zero-padded to 0.25 Hz bins).
TEST(SoundWavePeer, ChordOfSymbolZeroHasItsThreeTones) {
    const std::string dir = testenv::makeTempDir("soundwave");
    // Byte 0x00 is symbol 0 four times; the cut keeps the first chord alone, without its silence
    // and the repeats.
    std::vector<int16_t> symbol = modulate({0x00});
    symbol.resize(SOUNDWAVE_CHORD_SAMPLES);
    writeRaw(dir + "/chord.raw", symbol);
    // Only local maxima compete, so the bins beside a strong tone cannot take its place. The
    // second sort restores ascending frequency for the comparisons below.
    const std::string script =
        "import numpy as np,sys\n"
        "x=np.fromfile(sys.argv[1],dtype='<i2').astype(float)\n"
        "n=64000\n"
        "p=np.abs(np.fft.rfft(x,n))\n"
        "f=np.fft.rfftfreq(n,1/16000)\n"
        "peaks=[i for i in range(1,len(p)-1) if p[i]>p[i-1] and p[i]>=p[i+1]]\n"
        "top=sorted(sorted(peaks,key=lambda i:-p[i])[:3])\n"
        "print(' '.join('%.2f'%f[i] for i in top))\n";
    const testenv::ProcessResult r =
        testenv::runProcess({peers::python(), "-c", script, dir + "/chord.raw"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    double f[3] = {};
    ASSERT_EQ(3, std::sscanf(r.out.c_str(), "%lf %lf %lf", &f[0], &f[1], &f[2])) << r.out;
    // At 16,000 Hz, tone k of 1024 lies at k * 15.625 Hz, so these are tones 192, 267 and 342. The
    // middle one falls between two 0.25 Hz bins, hence a tolerance.
    EXPECT_NEAR(3000.0, f[0], 1.0);
    EXPECT_NEAR(4171.875, f[1], 1.0);
    EXPECT_NEAR(5343.75, f[2], 1.0);
}

// Both frame types decode back after sox put half a second of silence before and after the
// audio and took it down by 6 dB.
TEST(SoundWavePeer, DecodesAfterSilenceAndAttenuation) {
    const std::string dir = testenv::makeTempDir("soundwave");
    const struct {
        int type;
        const char* ssid;
        const char* password;
    } cases[] = {{1, "home-net", "pass phrase 1"}, {2, "office", "s3cret!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const uint8_t extra[4] = {0x34, 0x12, '0', '0'};
        // The encoder is given no buffer size, so this length must come from the same texts and
        // extra count. The type 2 case takes 27 bytes, or 110,592 samples.
        const int bytes = soundwave_frame_length(c.type, static_cast<int>(std::strlen(c.ssid)),
                                                 static_cast<int>(std::strlen(c.password)), 4);
        std::vector<int16_t> audio(static_cast<size_t>(bytes) * SOUNDWAVE_SAMPLES_PER_BYTE);
        ASSERT_EQ(0, soundwave_encode(c.type, c.ssid, c.password, 4, extra, audio.data()));
        writeRaw(dir + "/in.raw", audio);
        // Raw audio has no header, so sox needs the format before the input and again before the
        // output.
        const std::vector<std::string> raw = {"-t",     "raw", "-r", "16000", "-e",
                                              "signed", "-b",  "16", "-c",    "1"};
        std::vector<std::string> argv = {"sox"};
        argv.insert(argv.end(), raw.begin(), raw.end());
        argv.push_back(dir + "/in.raw");
        argv.insert(argv.end(), raw.begin(), raw.end());
        argv.insert(argv.end(), {dir + "/out.raw", "pad", "0.5", "0.5", "vol", "-6dB"});
        const testenv::ProcessResult r = testenv::runProcess(argv);
        ASSERT_EQ(0, r.exitCode) << r.err;
        const std::vector<int16_t> processed = readRaw(dir + "/out.raw");
        // Two half-second pads at 16,000 Hz add 8,000 samples each.
        ASSERT_EQ(audio.size() + 16000, processed.size());
        Decoder decoder;
        // The trailing pad also lets the last chord's run settle; without a result, feedAll would
        // return 0.
        EXPECT_EQ(1, decoder.feedAll(processed, 1600));
        EXPECT_EQ(c.ssid, decoder.ssid);
        EXPECT_EQ(c.password, decoder.password);
    }
}

}  // namespace
