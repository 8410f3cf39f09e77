/*
 * Feeds synthetic grey pictures through KXVideoStitcher and checks the stacked pictures that come
 * out. A test fills the Rig's two input queues with push(), calls Process(), and reads the output
 * queue directly or through drain(). Grey levels differ between the pictures, so one sample from
 * each half tells which inputs were paired. The stitcher must have its queues and one Process()
 * call before it pairs anything, and the Rig does both while the queues are still empty.
 */
#include "player/render/kxvideostitcher.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "player/codec/kxplayercodec.h"
#include "player/engine/kxplayerframequeue.h"

namespace {

// Commits one picture of a flat grey `luma` (chroma 128) with that pts; false when full.
bool push(KXPlayerFrameQueue& queue, int format, int width, int height, int64_t pts, uint8_t luma) {
    KXPlayerFrameSlot* slot = queue.Reserve(0);
    if (slot == nullptr) {
        return false;
    }
    // The slot's frame may still hold an earlier picture, and av_frame_get_buffer() would leak
    // those buffers if they were not released first.
    av_frame_unref(slot->frame);
    slot->frame->format = format;
    slot->frame->width = width;
    slot->frame->height = height;
    if (av_frame_get_buffer(slot->frame, 0) != 0) {
        return false;
    }
    // Rows are addressed through linesize because FFmpeg may pad a row beyond the picture's width.
    for (int y = 0; y < height; ++y) {
        std::fill_n(slot->frame->data[0] + y * slot->frame->linesize[0], width, luma);
    }
    const int planes = format == AV_PIX_FMT_NV12 ? 2 : 3;
    for (int p = 1; p < planes; ++p) {
        // NV12 interleaves U and V in one plane, so a chroma row has as many bytes as a luma row:
        // 64 for a width of 64, against 32 in each of the two YUV420P chroma planes.
        const int bytes = format == AV_PIX_FMT_NV12 ? width : width / 2;
        for (int y = 0; y < height / 2; ++y) {
            std::fill_n(slot->frame->data[p] + y * slot->frame->linesize[p], bytes, 128);
        }
    }
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->format = kx_player_pixfmt_from_av(format);
    slot->pts = pts;
    // At 1000 ticks a second, a pts step of 40 means 25 pictures a second.
    slot->clockRate = 1000;
    slot->absoluteTime = 1000000 + pts;
    slot->width = width;
    slot->height = height;
    slot->mark = 0;
    // The commit comes last, once the picture and its fields are complete; the early returns above
    // leave the slot uncommitted.
    queue.Commit();
    return true;
}

uint8_t lumaAt(const AVFrame* frame, int x, int y) {
    return frame->data[0][y * frame->linesize[0] + x];
}

struct Output {
    int64_t pts;
    int width;
    int height;
    int format;
    uint8_t topLuma;
    uint8_t bottomLuma;
};

// Pops everything the stitcher wrote, reading the top and bottom halves' grey levels.
std::vector<Output> drain(KXPlayerFrameQueue& output, int topHeight) {
    std::vector<Output> got;
    while (KXPlayerFrameSlot* slot = output.Front()) {
        // The samples are read before PopFront() gives the slot back. Row 2 of each half stays off
        // the seam between the two pictures.
        got.push_back(Output{slot->pts, slot->width, slot->height, slot->format,
                             lumaAt(slot->frame, 2, 2), lumaAt(slot->frame, 2, topHeight + 2)});
        output.PopFront();
    }
    return got;
}

// The stitcher is declared after the queues so that it is destroyed before them, since it was
// handed pointers to all three.
struct Rig {
    KXPlayerFrameQueue top{12, -1};
    KXPlayerFrameQueue bottom{12, -1};
    KXPlayerFrameQueue output{20, -1};
    KXVideoStitcher stitcher{2};
    Rig() {
        KXPlayerFrameQueue* inputs[] = {&top, &bottom};
        // EXPECT is used instead of ASSERT because gtest's fatal assertions return from the
        // function, which a constructor does not allow.
        EXPECT_EQ(stitcher.SetQueues(inputs, 2, &output), 2);
        EXPECT_EQ(stitcher.Process(), 0);  // arms it
        EXPECT_EQ(stitcher.GetState(), KXVideoStitcher::kRunning);
    }
};

TEST(KXVideoStitcher, StacksBottomScaledToTopWidth) {
    // 1920x1080 over 1280x720 gives 1920x2160: the bottom is scaled to 1920x1080 below the top.
    Rig rig;
    ASSERT_TRUE(push(rig.top, AV_PIX_FMT_YUV420P, 1920, 1080, 0, 60));
    ASSERT_TRUE(push(rig.bottom, AV_PIX_FMT_YUV420P, 1280, 720, 5000, 200));
    ASSERT_EQ(rig.stitcher.Process(), 0);
    KXPlayerFrameSlot* slot = rig.output.Front();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->width, 1920);
    EXPECT_EQ(slot->height, 2160);
    EXPECT_EQ(slot->frame->height, 2160);
    // The bottom starts at 5000 and is still paired at once, because each input's time is counted
    // from its own first picture. The absolute time comes from the top: 1000000, not the bottom's
    // 1005000.
    EXPECT_EQ(slot->pts, 0);
    EXPECT_EQ(slot->absoluteTime, 1000000);
    EXPECT_EQ(slot->format, KX_PLAYER_PIXFMT_YUV420P);
    // Row 1079 is the last of the top picture and row 1080 the first of the bottom one, so these
    // two lines pin the seam exactly.
    EXPECT_EQ(lumaAt(slot->frame, 100, 1079), 60);
    EXPECT_EQ(lumaAt(slot->frame, 100, 1080), 200);
    // Column 1900 lies beyond the bottom's own 1280 columns, so this level can only be there if
    // the picture was scaled.
    EXPECT_EQ(lumaAt(slot->frame, 1900, 2159), 200);
    EXPECT_EQ(rig.stitcher.GetFirstTimestamp(1), 5000);
}

TEST(KXVideoStitcher, PairsByOffsetAndRepeatsTheSlowerInput) {
    // Top at 25 pictures/s, bottom at 12.5 with unrelated first timestamps: output times 0, 40,
    // 80, 120 ...; each top picture once, each bottom picture after the first in two outputs.
    Rig rig;
    std::vector<Output> got;
    int topNext = 0;
    int bottomNext = 0;
    // The step limit ends the test with a failed size check, instead of a hang, if the stitcher
    // stops producing.
    for (int step = 0; step < 200 && got.size() < 12; ++step) {
        // Decoders run ahead by a few pictures, as the render engine's would.
        while (topNext < 16 && rig.top.Count() < 4 &&
               push(rig.top, AV_PIX_FMT_YUV420P, 64, 36, 7000 + topNext * 40, 10 + topNext)) {
            ++topNext;
        }
        // The count check comes before push(), and the number advances only after a successful
        // commit, so no picture is skipped.
        while (bottomNext < 8 && rig.bottom.Count() < 3 &&
               push(rig.bottom, AV_PIX_FMT_YUV420P, 32, 18, 90000 + bottomNext * 80,
                    100 + bottomNext)) {
            ++bottomNext;
        }
        ASSERT_EQ(rig.stitcher.Process(), 0);
        for (const Output& o : drain(rig.output, 36)) {
            got.push_back(o);
        }
    }
    ASSERT_GE(got.size(), 12u);
    // An output takes the earliest bottom picture that is not before it. Output 3 is at 120,
    // bottom picture 1 is at 80 and picture 2 at 160, so picture 2 is shown with level 100 + (3 +
    // 1) / 2 = 102.
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(got[i].pts, static_cast<int64_t>(i) * 40) << i;
        EXPECT_EQ(got[i].topLuma, 10 + i) << "top picture " << i;
        // Output i shows bottom picture ceil(i / 2): 0; 1, 1; 2, 2; ...
        EXPECT_EQ(got[i].bottomLuma, 100 + (i + 1) / 2) << "bottom for output " << i;
        EXPECT_EQ(got[i].width, 64);
        EXPECT_EQ(got[i].height, 72);
    }
}

TEST(KXVideoStitcher, WaitsForAStoppedBottomUntilItIsFinished) {
    // A bottom that stops without finishing holds the output back; once marked finished the
    // top goes on over the bottom's last picture.
    Rig rig;
    ASSERT_TRUE(push(rig.top, AV_PIX_FMT_YUV420P, 64, 36, 0, 10));
    ASSERT_TRUE(push(rig.bottom, AV_PIX_FMT_YUV420P, 64, 36, 0, 100));
    ASSERT_EQ(rig.stitcher.Process(), 0);
    ASSERT_EQ(drain(rig.output, 36).size(), 1u);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(push(rig.top, AV_PIX_FMT_YUV420P, 64, 36, i * 40, 10 + i));
    }
    // Five calls are more than the three top pictures waiting, so an empty output means the
    // stitcher is holding back, not that it was stepped too rarely.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(rig.stitcher.Process(), 0);
    }
    EXPECT_TRUE(drain(rig.output, 36).empty()) << "must wait for the bottom";
    // The input is identified by its queue pointer, not by an index.
    EXPECT_EQ(rig.stitcher.MarkInputFinished(&rig.bottom), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(rig.stitcher.Process(), 0);
    }
    const std::vector<Output> got = drain(rig.output, 36);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].pts, (i + 1) * 40);
        EXPECT_EQ(got[i].topLuma, 11 + i);
        EXPECT_EQ(got[i].bottomLuma, 100);
    }
    EXPECT_EQ(rig.stitcher.MarkInputFinished(static_cast<KXPlayerFrameQueue*>(nullptr)), -1);
}

TEST(KXVideoStitcher, OutputTakesTheFirstTopFormat) {
    // Inputs of different formats give output in the format of the first top picture, and a
    // later top picture of another format is converted to it.
    const struct {
        int top;
        int bottom;
        int laterTop;
        // The other three fields hold FFmpeg pixel formats; this one is the engine's own constant,
        // as stored in a slot.
        int engineFormat;
    } cases[] = {
        {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, KX_PLAYER_PIXFMT_NV12},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NV12, KX_PLAYER_PIXFMT_YUV420P},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_TRUE(push(rig.top, c.top, 64, 36, 0, 50));
        ASSERT_TRUE(push(rig.bottom, c.bottom, 128, 72, 0, 150));
        ASSERT_EQ(rig.stitcher.Process(), 0);
        // The second pair is pushed only after the first was composed, so the output format is
        // already fixed when the top changes its format.
        ASSERT_TRUE(push(rig.top, c.laterTop, 64, 36, 40, 60));
        ASSERT_TRUE(push(rig.bottom, c.bottom, 128, 72, 40, 160));
        ASSERT_EQ(rig.stitcher.Process(), 0);
        const std::vector<Output> got = drain(rig.output, 36);
        ASSERT_EQ(got.size(), 2u) << c.top;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].format, c.engineFormat) << c.top << " output " << i;
            EXPECT_EQ(got[i].height, 72) << "bottom scaled to 64x36";
            EXPECT_EQ(got[i].topLuma, 50 + 10 * i);
            EXPECT_EQ(got[i].bottomLuma, 150 + 10 * i);
        }
        // GetOutputFormat() answers with the FFmpeg value, unlike the slot's format checked above.
        EXPECT_EQ(rig.stitcher.GetOutputFormat(), c.top);
    }
}

TEST(KXVideoStitcher, DrainsThenStopsAndReportsBlockedStates) {
    // Draining pairs up what is left, then stops; the blocked and waiting answers follow the
    // queues.
    KXVideoStitcher stitcher(2);
    EXPECT_EQ(stitcher.IsBlocked(), 1) << "no output queue";
    EXPECT_EQ(stitcher.Process(), 0);
    EXPECT_EQ(stitcher.GetState(), KXVideoStitcher::kCreated);
    Rig rig;
    EXPECT_EQ(rig.stitcher.IsWaiting(), 1);
    EXPECT_EQ(rig.stitcher.IsBlocked(), 1);
    ASSERT_TRUE(push(rig.top, AV_PIX_FMT_YUV420P, 64, 36, 0, 10));
    EXPECT_EQ(rig.stitcher.AllInputsReady(), 0);
    ASSERT_TRUE(push(rig.bottom, AV_PIX_FMT_YUV420P, 64, 36, 0, 100));
    EXPECT_EQ(rig.stitcher.AllInputsReady(), 1);
    EXPECT_EQ(rig.stitcher.IsBlocked(), 0);
    EXPECT_EQ(rig.stitcher.IsWaiting(), 0);
    ASSERT_EQ(rig.stitcher.Process(), 0);
    // This top picture has no bottom partner at 40 or later, so without draining it would be held
    // back. Draining pairs it with the bottom's last picture, hence level 100 below.
    ASSERT_TRUE(push(rig.top, AV_PIX_FMT_YUV420P, 64, 36, 40, 11));
    rig.stitcher.SetDraining(1);
    EXPECT_EQ(rig.stitcher.GetState(), KXVideoStitcher::kDraining);
    for (int i = 0; i < 6 && rig.stitcher.GetState() != KXVideoStitcher::kStopped; ++i) {
        ASSERT_EQ(rig.stitcher.Process(), 0);
    }
    EXPECT_EQ(rig.stitcher.GetState(), KXVideoStitcher::kStopped);
    const std::vector<Output> got = drain(rig.output, 36);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].pts, 40);
    EXPECT_EQ(got[1].bottomLuma, 100);
    EXPECT_EQ(rig.top.Count(), 0) << "draining pops what it used";
    EXPECT_EQ(rig.stitcher.IsWaiting(), 1);
}

TEST(KXVideoStitcher, MadeOnlyForTwoInputs) {
    // The maker row makes a stitcher for two inputs only: every other transcode has none.
    for (int32_t inputs : {-1, 0, 1, 3}) {
        EXPECT_EQ(KXVideoStitcherCreate(inputs), nullptr) << inputs;
    }
    std::unique_ptr<KXVideoStitcher> two(KXVideoStitcherCreate(2));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetState(), KXVideoStitcher::kCreated);
}

TEST(KXVideoStitcher, FailedCompositionStopsIt) {
    // A picture without data stops the stitcher for good with -1.
    Rig rig;
    ASSERT_TRUE(push(rig.top, AV_PIX_FMT_YUV420P, 64, 36, 0, 10));
    // The slot is filled by hand because push() does not commit a picture without buffers.
    KXPlayerFrameSlot* slot = rig.bottom.Reserve(0);
    ASSERT_NE(slot, nullptr);
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->pts = 0;
    av_frame_unref(slot->frame);  // no picture data
    rig.bottom.Commit();
    EXPECT_EQ(rig.stitcher.Process(), -1);
    EXPECT_EQ(rig.stitcher.GetState(), KXVideoStitcher::kStopped);
    // The error is reported once; a stopped stitcher then answers 0 and does nothing, and no
    // partly composed picture reaches the output.
    EXPECT_EQ(rig.stitcher.Process(), 0);
    EXPECT_EQ(rig.output.Count(), 0);
}

}  // namespace
