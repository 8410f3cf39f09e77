/*
 * Pairs pictures from two input queues and writes each pair as one stacked picture into an output
 * queue. Process drives it: once both inputs and the output are ready, PickFramePair chooses two
 * slots and a time, and Compose takes them from the m_pair fields. A used picture stays marked in
 * its queue, so it can be repeated and its input still counts as ready. SetQueues must come first,
 * the first Process call after that only arms the stitcher, and a failed composition or the end of
 * a drain stops it.
 */
#include "player/render/kxvideostitcher.h"

#include <memory>
#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/hwframe.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerhwsample.h"
#include "player/engine/kxplayerframequeue.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

struct FrameDeleter {
    // av_frame_free nulls the pointer it is given; here that is only the parameter's own copy.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

void markUsed(KXPlayerFrameSlot* slot) {
    // The release store makes the writes done before it visible to a thread that reads the mark
    // with acquire order.
    __atomic_store_n(&slot->mark, 1, __ATOMIC_RELEASE);
}

}  // namespace

KXVideoStitcher::KXVideoStitcher(int32_t inputCount) : m_inputCount(inputCount) {}

KXVideoStitcher::~KXVideoStitcher() = default;

int KXVideoStitcher::SetQueues(KXPlayerFrameQueue* const* inputs, int32_t count,
                               KXPlayerFrameQueue* output) {
    int32_t stored = 0;
    // A null array stores nothing and a third queue is ignored; m_inputs entries past the stored
    // count keep their earlier value.
    for (; inputs != nullptr && stored < count && stored < 2; ++stored) {
        m_inputs[stored] = inputs[stored];
    }
    m_output = output;
    return stored;
}

bool KXVideoStitcher::HasFront(int32_t input) {
    return m_inputs[input] != nullptr && m_inputs[input]->Front() != nullptr;
}

int KXVideoStitcher::AllInputsReady() {
    // A count outside 1 to 2 is never ready, which also keeps the index below within m_inputs.
    if (m_inputCount <= 0 || m_inputCount > 2) {
        return 0;
    }
    for (int32_t i = 0; i < m_inputCount; ++i) {
        if (!HasFront(i)) {
            return 0;
        }
    }
    return 1;
}

int KXVideoStitcher::IsBlocked() {
    if (m_output == nullptr || m_output->FreeCount() <= 0) {
        return 1;
    }
    return AllInputsReady() ? 0 : 1;
}

int KXVideoStitcher::IsWaiting() {
    return m_state == kStopped || !AllInputsReady() ? 1 : 0;
}

int KXVideoStitcher::MarkInputFinished(int32_t input) {
    if (input < 0 || input > 1) {
        return -1;
    }
    // From now on PickFramePair no longer waits for this input and repeats its last picture beside
    // the other's new ones.
    m_finished[input] = 1;
    KXWLogPrint(kLogModule, 3, "Decode finish %p\n", static_cast<void*>(m_inputs[input]));
    return 0;
}

int KXVideoStitcher::MarkInputFinished(KXPlayerFrameQueue* queue) {
    for (int32_t i = 0; i < 2; ++i) {
        // The null test keeps a null argument from matching an input that was never set.
        if (queue != nullptr && m_inputs[i] == queue) {
            return MarkInputFinished(i);
        }
    }
    return -1;
}

int KXVideoStitcher::SetDraining(int32_t on) {
    // Zero leaves the state alone, so a drain that has begun is not called off here.
    if (on != 0) {
        m_state = kDraining;
    }
    return 0;
}

int KXVideoStitcher::PickFramePair() {
    KXPlayerFrameQueue* top = m_inputs[0];
    KXPlayerFrameQueue* bottom = m_inputs[1];
    if (top == nullptr || bottom == nullptr) {
        return -1;
    }
    // The first pair fixes the zero point of both timelines: first times 5000 and 90 both become
    // offset 0. Nothing is popped, since both pictures have to stay as the last used ones for the
    // next choice.
    if (m_firstTimestamps[0] == -1 && m_firstTimestamps[1] == -1) {
        KXPlayerFrameSlot* t = top->Front();
        KXPlayerFrameSlot* b = bottom->Front();
        if (t == nullptr || b == nullptr) {
            return -1;
        }
        m_firstTimestamps[0] = t->pts;
        m_firstTimestamps[1] = b->pts;
        m_pairTop = t;
        m_pairBottom = b;
        m_pairTime = 0;
        return 0;
    }
    KXPlayerFrameSlot* lastTop = top->LastMarked();
    KXPlayerFrameSlot* lastBottom = bottom->LastMarked();
    // Compose marks both pictures of a pair, so after a first composed pair each queue is expected
    // to hold a marked one.
    if (lastTop == nullptr || lastBottom == nullptr) {
        KXWLogPrint(kLogModule, 2, "Should not run here: no ready frame in queue\n");
        return -1;
    }
    KXPlayerFrameSlot* nextTop = top->FirstUnmarked();
    KXPlayerFrameSlot* nextBottom = bottom->FirstUnmarked();
    const bool draining = m_state == kDraining;
    const int64_t lastTopOffset = lastTop->pts - m_firstTimestamps[0];
    const int64_t lastBottomOffset = lastBottom->pts - m_firstTimestamps[1];
    if (nextTop != nullptr && nextBottom != nullptr) {
        const int64_t a = nextTop->pts - m_firstTimestamps[0];
        const int64_t b = nextBottom->pts - m_firstTimestamps[1];
        // With the bottom's last offset 0, a = 33 and b = 100, the top is 33 away from the last
        // bottom picture and 67 from the next, so the last one is repeated at time 33. With a = 66
        // the distances are 66 and 34, and the final branch takes both new pictures.
        if (a < b && (lastBottomOffset >= a || a - lastBottomOffset < b - a)) {
            // The top's next picture lies nearer the bottom's last one than its next one.
            m_pairTop = nextTop;
            m_pairBottom = lastBottom;
            m_pairTime = a;
            // Only the top moves on and gives up its old used picture; the repeated bottom picture
            // must stay queued because Compose still reads it.
            top->PopFront();
        } else if (a >= b && (lastTopOffset >= b || b - lastTopOffset < a - b)) {
            m_pairTop = lastTop;
            m_pairBottom = nextBottom;
            m_pairTime = b;
            bottom->PopFront();
        } else {
            m_pairTop = nextTop;
            m_pairBottom = nextBottom;
            // The earlier offset becomes the pair's time: 66 and 100 give 66.
            m_pairTime = a < b ? a : b;
            top->PopFront();
            bottom->PopFront();
        }
        return 0;
    }
    if (nextTop != nullptr) {
        // The bottom stream may only be late: wait for it unless it has ended.
        if (!draining && !m_finished[1]) {
            return -1;
        }
        m_pairTop = nextTop;
        m_pairBottom = lastBottom;
        m_pairTime = nextTop->pts - m_firstTimestamps[0];
        top->PopFront();
        return 0;
    }
    if (nextBottom != nullptr) {
        if (!draining && !m_finished[0]) {
            return -1;
        }
        m_pairTop = lastTop;
        m_pairBottom = nextBottom;
        m_pairTime = nextBottom->pts - m_firstTimestamps[1];
        bottom->PopFront();
        return 0;
    }
    // No new picture is left on either side, so the used ones kept for repeating are let go;
    // Process then stops the stitcher.
    if (draining) {
        top->PopFront();
        bottom->PopFront();
    }
    return -1;
}

AVFrame* KXVideoStitcher::PictureOf(KXPlayerFrameSlot* slot, AVFrame* scratch) {
    if (slot->kind == KX_PLAYER_SLOT_KIND_OBJECT) {
        // A hardware decoder's picture takes part as the NV12 picture it reads back as.
        const auto* hardware = dynamic_cast<const KXPlayerHwSampleObject*>(slot->object);
        // dynamic_cast yields null for a null object as well as for one of another type, so both
        // count as no picture.
        if (hardware == nullptr || hardware->Sample() == nullptr ||
            hardware->Sample()->readBack(scratch) != 0) {
            return nullptr;
        }
        // Trims decoder padding by changing only the size fields, for example 1088 rows read back
        // for a slot of 1080. It never enlarges, which would reach past the picture that was read.
        if (slot->width > 0 && slot->height > 0 && slot->width <= scratch->width &&
            slot->height <= scratch->height) {
            scratch->width = slot->width;
            scratch->height = slot->height;
        }
        return scratch;
    }
    return slot->frame != nullptr && slot->frame->data[0] != nullptr ? slot->frame : nullptr;
}

int KXVideoStitcher::Compose() {
    KXPlayerFrameSlot* out = m_output->Reserve(0);
    if (out == nullptr || out->frame == nullptr) {
        return 0;
    }
    // These own any read-back or converted picture until Compose returns, by an early return too;
    // top and bottom may point into them, so stacking has to happen before they go.
    FramePtr topRead(av_frame_alloc());
    FramePtr bottomRead(av_frame_alloc());
    FramePtr topConverted(av_frame_alloc());
    FramePtr bottomConverted(av_frame_alloc());
    if (!topRead || !bottomRead || !topConverted || !bottomConverted) {
        m_state = kStopped;
        return -1;
    }
    AVFrame* top = PictureOf(m_pairTop, topRead.get());
    AVFrame* bottom = PictureOf(m_pairBottom, bottomRead.get());
    // Both formats are worked out before the null check so that the log can name them, with -1 for
    // a missing picture.
    const int bottomEngineFormat =
        bottom != nullptr ? kx_player_pixfmt_from_av(bottom->format) : -1;
    const int topEngineFormat = top != nullptr ? kx_player_pixfmt_from_av(top->format) : -1;
    if (top == nullptr || bottom == nullptr) {
        m_state = kStopped;
        KXWLogPrint(kLogModule, 2, "convert pixel format fail %d -> %d\n", bottomEngineFormat,
                    topEngineFormat);
        return -1;
    }
    // The first pair's top picture sets the format for the whole run; later pictures in another
    // format are converted to it.
    if (m_outputFormat == -1) {
        m_outputFormat = top->format;
    }
    if (top->format != m_outputFormat) {
        topConverted->format = m_outputFormat;
        if (kx_player_frame_convert(top, topConverted.get(), 0) != 0) {
            m_state = kStopped;
            KXWLogPrint(kLogModule, 2, "convert pixel format fail %d -> %d\n", bottomEngineFormat,
                        topEngineFormat);
            return -1;
        }
        top = topConverted.get();
    }
    if (bottom->format != m_outputFormat) {
        bottomConverted->format = m_outputFormat;
        bottomConverted->width = top->width;
        // Keeps the proportions at the top's width: 1280x720 under a top 1920 wide becomes
        // 1920x1080. The product is formed in 64 bits so that it does not overflow int.
        bottomConverted->height =
            static_cast<int>(static_cast<int64_t>(bottom->height) * top->width / bottom->width);
        if (kx_player_frame_convert(bottom, bottomConverted.get(), 1) != 0) {
            m_state = kStopped;
            KXWLogPrint(kLogModule, 2, "convert pixel format fail %d -> %d\n", bottomEngineFormat,
                        topEngineFormat);
            return -1;
        }
        bottom = bottomConverted.get();
    }
    out->kind = KX_PLAYER_SLOT_KIND_FRAME;
    // The clock values follow the top picture alone, while pts comes from the pair's time on the
    // chosen timeline.
    out->absoluteTime = m_pairTop->absoluteTime;
    out->absoluteTimeUnits = m_pairTop->absoluteTimeUnits;
    out->shownTime = m_pairTop->shownTime;
    out->clockRate = m_pairTop->clockRate;
    out->pts = OutputTime();
    out->format = kx_player_pixfmt_from_av(m_outputFormat);
    out->mark = 0;
    if (kx_player_frame_stack(top, bottom, out->frame) != 0) {
        m_state = kStopped;
        KXWLogPrint(kLogModule, 2, "Video stitch frame fail\n");
        return -1;
    }
    out->frame->pts = out->pts;
    // Marked only after the stacking succeeded; the next PickFramePair then finds these two as the
    // last used pictures.
    markUsed(m_pairTop);
    markUsed(m_pairBottom);
    out->width = out->frame->width;
    out->height = out->frame->height;
    out->stride = out->frame->linesize[0];
    // Committed last, when size, stride and times are complete, because the encode pipeline reads
    // what is committed.
    m_output->Commit();
    return 0;
}

int KXVideoStitcher::Process() {
    if (m_output == nullptr) {
        return 0;
    }
    if (m_state == kCreated) {
        // The first call only arms the stitcher.
        m_state = kRunning;
        return 0;
    }
    if (m_state != kRunning && m_state != kDraining) {
        return 0;
    }
    const bool ready = AllInputsReady() != 0 && m_inputCount == 2;
    // Tested before PickFramePair, which pops pictures from the inputs: a pair chosen without room
    // for its result would be lost.
    if (ready && m_output->FreeCount() <= 0) {
        // A full output only delays the next pair; it never ends a drain.
        return 0;
    }
    if (ready && PickFramePair() == 0) {
        return Compose() != 0 ? -1 : 0;
    }
    // A drain gets here only when no pair could be made, so this ends it.
    if (m_state == kDraining) {
        m_state = kStopped;
    }
    return 0;
}

KXVideoStitcher* KXVideoStitcherCreate(int32_t inputs) {
    // The transcode render engine asks on every transcode; only a two-lens camera's two video
    // programs are stitched, and every other transcode goes on without a stitcher.
    if (inputs != 2) {
        return nullptr;
    }
    return new (std::nothrow) KXVideoStitcher(inputs);
}
