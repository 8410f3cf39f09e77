// A stop that waits for everything queued to be presented is taken ahead of the commands queued
// before it. The queues and the set-up of a program that arrived just before such a stop (a short
// file: its stream is announced and ends at once) are part of what it must present: the program's
// first picture comes before the stop's answer.
#include "player/engine/kxplayerrenderengine.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/player/render_fixtures.h"

namespace {

using renderfix::Harness;
using renderfix::payloadI32;
using renderfix::payloadI64At;
using renderfix::putPacket;

constexpr int64_t kFrame = 3600;  // 40 ms at 90 kHz
constexpr int kWidth = 16;
constexpr int kHeight = 8;
constexpr uint32_t kPictureCapture = 0x040E0043;
constexpr uint32_t kPictureDone = 0x40060044;

// Every packet becomes one real planar picture whose luma is the packet's pts modulo 200 plus 20,
// so a captured picture tells which packet it came from.
// The program deletes it when the stop ends, so what it was sent is kept by the test.
class PictureDecoder : public KXPlayerDecoder {
public:
    explicit PictureDecoder(std::vector<int64_t>* sent) : sent_(sent) {}
    int SendPacket(const KXPlayerPacket* packet) override {
        sent_->push_back(packet->pts);
        pending.push_back(packet->pts);
        return KX_DECODER_OK;
    }
    int ReceiveFrame() override {
        if (pending.empty()) {
            if (m_drainState == KX_DECODER_DRAIN_ANNOUNCED) {
                m_drainState = KX_DECODER_DRAIN_DONE;
                return KX_DECODER_DRAINED;
            }
            return KX_DECODER_AGAIN;
        }
        // The program reserved this slot before asking; the same one comes back.
        KXPlayerFrameSlot* slot = m_frameQueue->Reserve(0);
        if (slot == nullptr || slot->frame == nullptr) {
            return KX_DECODER_FAILED;
        }
        AVFrame* frame = slot->frame;
        av_frame_unref(frame);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        if (av_frame_get_buffer(frame, 0) != 0) {
            return KX_DECODER_FAILED;
        }
        const int64_t pts = pending.front();
        pending.pop_front();
        const int luma = static_cast<int>(pts % 200) + 20;
        for (int y = 0; y < kHeight; ++y) {
            std::memset(frame->data[0] + y * frame->linesize[0], luma, kWidth);
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < kHeight / 2; ++y) {
                std::memset(frame->data[plane] + y * frame->linesize[plane], 128, kWidth / 2);
            }
        }
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->pts = pts;
        slot->format = KX_PLAYER_PIXFMT_YUV420P;
        slot->width = kWidth;
        slot->height = kHeight;
        return KX_DECODER_FRAME;
    }
    int EndOfStream() override {
        m_drainState = KX_DECODER_DRAIN_ANNOUNCED;
        return 0;
    }
    std::deque<int64_t> pending;

private:
    std::vector<int64_t>* sent_;
};

std::vector<uint8_t> programQueues(Harness& h) {
    std::vector<uint8_t> queues = Harness::be32({1});
    Harness::append64(&queues, static_cast<int64_t>(renderfix::address(&h.videoPackets)));
    Harness::append64(&queues, 0);
    Harness::append64(&queues, static_cast<int64_t>(renderfix::address(&h.videoFrames)));
    Harness::append64(&queues, 0);
    return queues;
}

std::string ids(const std::vector<KXPlayerMsg>& msgs) {
    std::string text;
    for (const KXPlayerMsg& m : msgs) {
        text += (text.empty() ? "" : " ") + std::to_string(m.id) + "/" + std::to_string(m.param);
    }
    return text.empty() ? "nothing" : text;
}

// Index of the first message with that id (and param, unless any), or -1.
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

int firstIndex(const std::vector<KXPlayerMsg>& msgs, uint32_t id, int32_t param, bool anyParam) {
    for (size_t i = 0; i < msgs.size(); ++i) {
        if (msgs[i].id == id && (anyParam || msgs[i].param == param)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

struct Case {
    const char* name;
    bool display;
    // 1: stop after everything queued has been presented; 0: stop now.
    int32_t stopParam;
    bool picture;
};

// The picture capture and the play are taken first, as in a thumbnail job; then the stream's
// description and set-up, its one picture and the stop are all queued before the
// render engine's next pass, as when its thread was held while the stream was announced and
// ended. A draining stop must still bring the picture ahead of it.
void checkQueuedSetupBeforeStop(const Case& c) {
    Harness h(c.display);
    KXPlayerFrameSlot record{};
    std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    ASSERT_NE(picture, nullptr);
    record.frame = picture.get();
    record.format = -1;
    std::vector<int64_t> sent;
    auto* video = new PictureDecoder(&sent);

    std::vector<uint8_t> capture = Harness::be32({-1});
    Harness::append64(&capture, static_cast<int64_t>(renderfix::address(&record)));
    h.post(kPictureCapture, 0, 0, capture);
    h.play();
    h.step(2);
    ASSERT_EQ(h.engine.RenderState(), 1) << "the play was taken";
    ASSERT_EQ(h.commands.Count(), 0);

    // In the order the engine sends them: the stream's codecs, which sides play, the queues, a
    // ready-made decoder, the set-up.
    h.post(14, 0x2, 1, Harness::be32({-1, 100}));
    h.post(40, 1, 1);
    h.post(41, 0, 0, programQueues(h));
    std::vector<uint8_t> decoders;
    Harness::append64(&decoders, static_cast<int64_t>(renderfix::address(video)));
    h.post(10, 1, 1, decoders);
    h.post(15, 0, 0, Harness::be32({1, 1}), 77);
    putPacket(&h.videoPackets, 3 * kFrame, 0, {28});
    h.post(4, c.stopParam, 5, {}, 70);

    int released = 0;
    for (int i = 0; i < 200 && firstIndex(h.fromEngine, 4, 0, false) < 0; ++i) {
        renderfix::clockMs() += 40;
        h.step();
        released += h.consumeReady(&h.videoFrames);
    }
    const int stopped = firstIndex(h.fromEngine, 4, 0, false);
    ASSERT_GE(stopped, 0) << "waited 200 passes for the stop's answer; the render engine sent "
                          << ids(h.fromEngine);
    // Whatever the stop left queued is taken now (the decoder goes to its program).
    h.step(8);
    EXPECT_EQ(h.commands.Count(), 0);
    EXPECT_EQ(h.engine.RenderState(), 0);
    EXPECT_EQ(h.engine.Operation(), -1);
    for (const KXPlayerMsg& m : h.fromEngine) {
        if (m.id == 4) {
            EXPECT_EQ(m.arg, 70u);
            EXPECT_EQ(m.type, 5);
        }
    }
    if (!c.picture) {
        EXPECT_TRUE(sent.empty());
        EXPECT_LT(firstIndex(h.fromEngine, 16, 4, false), 0);
        EXPECT_LT(firstIndex(h.fromEngine, kPictureDone, 0, true), 0);
        return;
    }
    EXPECT_EQ(sent, std::vector<int64_t>{3 * kFrame})
        << "the packet ahead of the stop reaches the decoder";
    const int setupDone = firstIndex(h.fromEngine, 15, 0, true);
    EXPECT_GE(setupDone, 0) << "the set-up is answered; the render engine sent "
                            << ids(h.fromEngine);
    EXPECT_LT(setupDone, stopped) << ids(h.fromEngine);
    if (c.display) {
        const int first = firstIndex(h.fromEngine, 16, 4, false);
        ASSERT_GE(first, 0) << "no first picture; the render engine sent " << ids(h.fromEngine);
        EXPECT_LT(first, stopped) << "the first picture comes before the stop's answer";
        EXPECT_EQ(payloadI32(h.fromEngine[first], 0), 1);
        EXPECT_EQ(released, 1) << "the picture is handed to the component before the stop";
        EXPECT_EQ(h.renderModes(-1, 5), 1);
    } else {
        const int done = firstIndex(h.fromEngine, kPictureDone, 0, true);
        ASSERT_GE(done, 0) << "no picture captured; the render engine sent " << ids(h.fromEngine);
        EXPECT_LT(done, stopped) << "the picture comes before the stop's answer";
        EXPECT_EQ(h.fromEngine[done].param, 0) << "the capture succeeded";
        EXPECT_EQ(payloadI32(h.fromEngine[done], 0), 1);
        EXPECT_EQ(payloadI64At(h.fromEngine[done], 4),
                  static_cast<int64_t>(renderfix::address(&record)));
        ASSERT_EQ(record.frame->width, kWidth);
        ASSERT_EQ(record.frame->height, kHeight);
        EXPECT_EQ(record.frame->data[0][0], (3 * kFrame) % 200 + 20);
    }
}

TEST(KXPlayerRenderEngineDrain, SetupQueuedBeforeADrainingStopIsPresented) {
    const Case cases[] = {
        {"draining stop, with display", true, 1, true},
        {"draining stop, without display", false, 1, true},
        // A stop that does not wait keeps overtaking what was queued before it.
        {"immediate stop, without display", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkQueuedSetupBeforeStop(c);
    }
}

// A set-up taken during the drain sets the stop aside until the component has answered it; the
// stop then goes on and is answered after the set-up's echo.
TEST(KXPlayerRenderEngineDrain, StopWaitsForTheSetupItOvertook) {
    Harness h;
    h.play();
    h.step();
    h.componentAnswers = false;
    h.post(41, 0, 0, programQueues(h));
    h.post(15, 0, 0, Harness::be32({1, 1}), 77);
    h.post(4, 1, 5, {}, 70);
    h.step(6);
    EXPECT_EQ(h.commands.Count(), 0) << "the queues and the set-up were taken during the drain";
    EXPECT_EQ(h.engine.Operation(), 2) << "the set-up waits for the component";
    EXPECT_EQ(h.engine.RenderState(), 6);
    EXPECT_EQ(h.renderModes(-1, 5), 0) << "the drain does not end while the set-up waits";
    EXPECT_LT(firstIndex(h.fromEngine, 4, 0, false), 0) << ids(h.fromEngine);
    EXPECT_EQ(firstIndex(h.unanswered, 15, 0, true), 0) << ids(h.unanswered);

    h.answerHeld();
    h.componentAnswers = true;
    for (int i = 0; i < 50 && firstIndex(h.fromEngine, 4, 0, false) < 0; ++i) {
        h.step();
    }
    const int stopped = firstIndex(h.fromEngine, 4, 0, false);
    ASSERT_GE(stopped, 0) << "waited 50 passes for the stop's answer; the render engine sent "
                          << ids(h.fromEngine);
    const int setupDone = firstIndex(h.fromEngine, 15, 0, true);
    ASSERT_GE(setupDone, 0) << ids(h.fromEngine);
    EXPECT_LT(setupDone, stopped);
    EXPECT_EQ(h.fromEngine[stopped].arg, 70u);
    EXPECT_EQ(h.fromEngine[stopped].type, 5);
    EXPECT_EQ(h.renderModes(-1, 5), 1);
    EXPECT_EQ(h.engine.RenderState(), 0);
    EXPECT_EQ(h.engine.Operation(), -1);
}

// A queue message the engine drops (it is about to free those queues) is no longer waited for:
// the drain ends without it and the program never gets the queues.
TEST(KXPlayerRenderEngineDrain, DroppedQueueMessageIsNotWaitedFor) {
    Harness h(false);
    h.play();
    h.step();
    h.post(41, 0, 0, programQueues(h));
    h.post(4, 1, 5, {}, 70);
    h.step();
    ASSERT_EQ(h.engine.RenderState(), 6) << "the stop was taken first";
    ASSERT_EQ(h.commands.Count(), 1) << "the queue message waits behind it";
    h.engine.ForgetQueues(&h.videoPackets, nullptr, &h.videoFrames, nullptr);
    h.step(3);
    EXPECT_EQ(h.commands.Count(), 0);
    EXPECT_GE(firstIndex(h.fromEngine, 4, 0, false), 0) << ids(h.fromEngine);
    const KXPlayerProgram* program = h.program();
    EXPECT_TRUE(program == nullptr || program->videoPackets == nullptr);
    EXPECT_EQ(h.engine.RenderState(), 0);
}

}  // namespace
