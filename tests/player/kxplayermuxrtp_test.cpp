/*
 * Drives the muxer made for format 5 by hand: a test posts commands, queues pictures, calls
 * Process a fixed number of times on its own thread, then reads the replies and the ring. The rig
 * holds the queues and the ring, and the muxer works on pointers to them. One test runs the muxer
 * alone; the other hands it to a discarding output, which is then stepped in its place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "player/codec/kxplayermuxrtp.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayermsg.h"
#include "player/io/kxplayerdataoutfile.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

// The framed-RTP muxer standalone on its own queues, and behind the discarding output.
namespace {

using Bytes = std::vector<uint8_t>;

struct RtpRig {
    RtpRig() {
        commands.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        replies.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        MBUFFERInit(nullptr, 1 << 20, &video);
        MBUFFERInit(nullptr, 1 << 18, &audio);
        MBUFFERSYSBufferInit(nullptr, 0, 0, 1 << 20, &ring);
        mux.reset(KXPlayerMakeMux(5, 0));
        mux->SetQueues(&commands, &replies);
        mux->SetOutputBuffer(&ring);
        mux->SetInputQueues(&video, &audio);
    }
    ~RtpRig() {
        // The muxer goes before the buffers it was pointed at. After a test has released it to an
        // output, the pointer is null and this does nothing.
        mux.reset();
        MBUFFERReset(1, &video);
        MBUFFERReset(1, &audio);
        MBUFFERSYSBufferReset(1, &ring);
    }
    void pushVideo(uint8_t nal, int64_t ts, bool key) {
        Bytes b = {0, 0, 0, 1, nal};
        // Growing the vector keeps the start code and NAL byte and pads with 0x42, so each picture
        // is exactly 3000 bytes, the unit the size checks count in.
        b.resize(3000, 0x42);
        MBUFFERFrameInfo info{static_cast<int32_t>(b.size()), key ? 1u << 28 : 0u, ts, -1, 0};
        MBUFFERWriteWithInfo(b.data(), static_cast<int32_t>(b.size()), &info, &video);
    }
    void streamInfo(int32_t audioCodec, int32_t videoCodec) {
        KXPlayerMsg info;
        KXPlayerMsgInit(&info, 14, 3, 0x02, 0, 0);
        const uint32_t values[] = {static_cast<uint32_t>(audioCodec),
                                   static_cast<uint32_t>(videoCodec)};
        for (int i = 0; i < 2; ++i) {
            for (int b = 0; b < 4; ++b) {
                // Big-endian words, audio first: -1 becomes FF FF FF FF and 100 becomes 00 00 00
                // 64, eight bytes in all.
                info.payload[i * 4 + b] = static_cast<uint8_t>(values[i] >> (24 - 8 * b));
            }
        }
        info.length = 8;
        commands.Put(&info);
    }
    void step(int n) {
        for (int i = 0; i < n; ++i) {
            int work = 0;
            // Only the result of the latest pass is kept; earlier ones are overwritten.
            last = mux->Process(&work);
        }
    }
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    MBUFFER video{};
    MBUFFER audio{};
    MBUFFERSYS ring{};
    std::unique_ptr<KXPlayerMux> mux;
    int last = 0;
};

}  // namespace

// Standalone: the stream information sets the mode, frames become '$' units, and a graceful
// stop is answered once the queue is drained. As in every writer, the newest frame waits for a
// successor and is not packed, unless the stop says nothing fills the queues any more.
TEST(MuxRTP, StandaloneGracefulStop) {
    struct Case {
        int32_t stopType;
        int packed;  // of the three pictures
    };
    for (const Case& c : {Case{0, 2}, Case{kKXMuxInputsEnded, 3}}) {
        SCOPED_TRACE(c.stopType);
        RtpRig rig;
        ASSERT_NE(rig.mux, nullptr);
        rig.mux->Start();
        rig.streamInfo(-1, 100);
        // Commands are handled inside Process, so the muxer must be stepped before the reply can
        // be taken.
        rig.step(3);
        KXPlayerMsg msg;
        ASSERT_EQ(rig.replies.Take(&msg), 0);
        EXPECT_EQ(msg.id, 14u);
        EXPECT_EQ(rig.mux->GetState(), 1);
        rig.pushVideo(0x65, 0, true);
        rig.pushVideo(0x41, 3600, false);
        rig.pushVideo(0x41, 7200, false);
        // The stop is posted with all three pictures already queued. The 55 is a tag that must
        // come back in the reply's arg, tying the answer to this request.
        rig.commands.Post(4, 55, 1, c.stopType, 0);
        rig.step(20);
        ASSERT_EQ(rig.replies.Take(&msg), 0);
        EXPECT_EQ(msg.id, 4u);
        EXPECT_EQ(msg.arg, 55u);
        EXPECT_EQ(rig.mux->HasWritten(), 1);
        const int32_t bytes = MBUFFERSYSBufferDataSize(&rig.ring);
        EXPECT_GT(bytes, c.packed * 3000);
        // The upper bound allows framing overhead but not another picture: two packed pictures
        // must give between 6000 and 9000 bytes, three between 9000 and 12000.
        EXPECT_LT(bytes, (c.packed + 1) * 3000);
        // The picture held back stays in the queue: one is left for the plain stop, none when the
        // inputs have ended.
        EXPECT_EQ(MBUFFERCount(&rig.video), 3 - c.packed);
        EXPECT_EQ(*MBUFFERSYSBufferReadPointer(&rig.ring), '$');
    }
}

// A stop before any picture was packed reports -64; behind the discarding output a graceful
// close still finishes (its bytes go nowhere).
TEST(MuxRTP, NothingWrittenAndDummyOutput) {
    RtpRig rig;
    // The codecs are set directly here, so no stream information message is needed before the
    // stop.
    rig.mux->SetCodecs(-1, 100);
    EXPECT_EQ(rig.mux->Stop(0), kKXMuxNothingWritten);

    KXPlayerDataOutDummy out("null://");
    KXPlayerMsgQueue commands;
    KXPlayerMsgQueue replies;
    commands.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    replies.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    out.SetQueues(&commands, &replies);
    out.SetInputBuffer(&rig.ring);
    // release() empties the rig's pointer, so the rig's destructor will not delete a muxer the
    // output now uses.
    out.SetMux(rig.mux.release());
    out.SetBuffers(&rig.video, &rig.audio);
    commands.Post(3, 1, 0, 0, 0);
    // These passes let the output take command 3 before pictures arrive.
    for (int i = 0; i < 3; ++i) {
        int work = 0;
        out.Process(&work);
    }
    rig.pushVideo(0x65, 0, true);
    rig.pushVideo(0x41, 3600, false);
    commands.Post(4, 8, 1, 0, 0);
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        int work = 0;
        out.Process(&work);
        KXPlayerMsg msg;
        while (replies.Take(&msg) == 0) {
            // Other replies may come first, so each pass empties the queue, and the |= keeps a
            // match once found.
            answered |= msg.id == 4 && msg.arg == 8;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(MBUFFERSYSBufferDataSize(&rig.ring), 0);
    EXPECT_EQ(out.IsIdle(), 1);
}
