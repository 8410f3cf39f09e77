#include "player/codec/kxplayermuxmpegts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/player/ts_fixtures.h"

namespace {

using tsfix::Bytes;
using tsfix::Packet;

constexpr int64_t kSoundTicks = 1920;  // an AAC frame at 48 kHz on the 90 kHz clock

// The times of the sound PES written to the ring, in order.
std::vector<int64_t> soundTimes(MBUFFERSYS* ring) {
    std::vector<int64_t> out;
    Packet p;
    while (MBUFFERSYSBufferDataSize(ring) >= 188) {
        MBUFFERSYSBufferRead(p.data(), 188, ring);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid == 0x44 && (p[1] & 0x40)) {
            const int at = (p[3] & 0x20) ? 5 + p[4] : 4;
            out.push_back(static_cast<int64_t>(tsfix::readTimestamp(p.data() + at + 9)));
        }
    }
    return out;
}

// A transcode's TS muxer: the sound arrives frame by frame, the muxer running after each, while
// the first picture is still in the encoder; the picture (time `picture`) comes after `sound`
// frames, then the inputs end. Holding, the sound never piles up in its producer's queue (where
// a demultiplexer would stop at 118 frames, pictures and all), and every frame from the
// picture's time on is written, up to the hold's bound of 2,048 frames. Without the hold the
// writer drops the oldest at 118 waiting frames, sound after the picture included: 117 stay.
TEST(PlayerMuxMPEGTS, HeldSoundWaitsForTheEncodedPictures) {
    struct Case {
        int32_t hold;
        int sound;
        int64_t picture;
        int64_t firstWritten;  // frame index
        int written;
        int mostQueued;  // in the producer's queue
    };
    const Case cases[] = {{1, 300, 100 * kSoundTicks, 100, 200, 2},
                          {1, 2300, 0, 2300 - 2048, 2048, 2},
                          {0, 300, 100 * kSoundTicks, 300 - 117, 117, 118}};
    for (const Case& c : cases) {
        SCOPED_TRACE("hold " + std::to_string(c.hold) + ", " + std::to_string(c.sound) +
                     " sound frames");
        tsfix::TsWriterRig rig(3, 0x1B, 0x0F);
        KXPlayerMuxMPEGTS mux;
        mux.SetOutputBuffer(&rig.ring);
        mux.SetInputQueues(&rig.video, &rig.audio);
        mux.SetHoldSound(c.hold);
        mux.SetCodecs(200, 100);
        mux.SetEnabled(1);
        int mostQueued = 0;
        for (int i = 0; i < c.sound; ++i) {
            rig.pushAudio(tsfix::adtsFrame(20), kSoundTicks * i);
            mostQueued = std::max(mostQueued, MBUFFERCount(&rig.audio));
            mux.Process(nullptr);
        }
        EXPECT_EQ(mostQueued, c.mostQueued);
        EXPECT_TRUE(soundTimes(&rig.ring).empty()) << "sound written before any picture";
        rig.pushVideoConfig(c.picture);
        rig.pushVideo(Bytes(300, 0x01), c.picture, -1, tsfix::kKey);
        rig.pushVideo(Bytes(300, 0x02), c.picture + 3600, -1, 0);
        mux.RequestStop(kKXMuxInputsEnded);
        int result = 0;
        for (int pass = 0; pass < 100000 && result == 0; ++pass) {
            result = mux.Process(nullptr);
        }
        EXPECT_EQ(result, 2);
        const std::vector<int64_t> times = soundTimes(&rig.ring);
        ASSERT_EQ(static_cast<int>(times.size()), c.written);
        EXPECT_EQ(times.front(), c.firstWritten * kSoundTicks);
        for (size_t i = 1; i < times.size(); ++i) {
            ASSERT_EQ(times[i] - times[i - 1], kSoundTicks) << "a gap after frame " << i - 1;
        }
    }
}

}  // namespace
