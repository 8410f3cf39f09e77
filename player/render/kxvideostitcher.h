#pragma once

#include <cstdint>

class KXPlayerFrameQueue;
struct KXPlayerFrameSlot;
struct AVFrame;

// Joins the pictures of two programs (a camera with two lenses) into one picture for the
// transcode render engine: the first input on top, the second below, scaled to the top's width.
// Pictures are paired by their time offsets from each input's first picture, so two streams
// with unrelated timestamps and frame rates still line up; an input that has no new picture yet
// repeats its last used one. Made through the maker table for a given number of inputs; without
// a maker none is made and the render engine goes on without one.
//
// Threads: only the thread that steps the transcode render engine calls it. The input queues
// are filled by that engine's decoders; the output queue is read by the encode pipeline.
class KXVideoStitcher {
public:
    enum State : int32_t { kStopped = 0, kCreated = 1, kRunning = 2, kDraining = 3 };

    explicit KXVideoStitcher(int32_t inputCount = 2);
    virtual ~KXVideoStitcher();
    KXVideoStitcher(const KXVideoStitcher&) = delete;
    KXVideoStitcher& operator=(const KXVideoStitcher&) = delete;

    // The input picture queues, in ascending program order (at most two are kept), and the
    // output queue; the number of inputs stored.
    virtual int SetQueues(KXPlayerFrameQueue* const* inputs, int32_t count,
                          KXPlayerFrameQueue* output);
    // 1 when it cannot go on: no output queue, the output is full, or an input is missing or
    // empty.
    virtual int IsBlocked();
    // 1 while stopped or while an input is missing or empty.
    virtual int IsWaiting();
    // No more pictures come on that input (index in SetQueues order); 0, or -1.
    virtual int MarkInputFinished(int32_t input);
    // The same for the input that uses this queue.
    int MarkInputFinished(KXPlayerFrameQueue* queue);
    // Puts the output on the timeline of one input (index in SetQueues order): an output time is
    // then that input's first picture time plus the offset, so the sound of that input's program
    // keeps its place beside the pictures. -1 (the default) gives the bare offsets.
    void SetTimeBase(int32_t input) { m_timeBase = input >= 0 && input < 2 ? input : -1; }
    // Nonzero: the whole input is ending; what is left is paired up, then the stitcher stops.
    virtual int SetDraining(int32_t on);
    // One step: 0, or -1 when a conversion or the composition failed (the stitcher stops).
    virtual int Process();

    // Chooses the next two pictures and the output time; 0, or -1 when no pair can be made now.
    int PickFramePair();
    // 1 when every expected input exists and holds at least one committed picture.
    int AllInputsReady();

    int32_t GetState() const { return m_state; }
    int64_t GetFirstTimestamp(int32_t input) const { return m_firstTimestamps[input]; }
    int32_t GetOutputFormat() const { return m_outputFormat; }

private:
    bool HasFront(int32_t input);
    // The picture of a slot as a frame in memory: the slot's own, or `scratch` read back from a
    // hardware picture (NV12). Null when there is none.
    static AVFrame* PictureOf(KXPlayerFrameSlot* slot, AVFrame* scratch);
    int Compose();
    // The chosen pair's output time on the chosen timeline.
    int64_t OutputTime() const {
        return m_timeBase < 0 ? m_pairTime : m_pairTime + m_firstTimestamps[m_timeBase];
    }

    int32_t m_state = kCreated;
    int32_t m_inputCount = 0;
    KXPlayerFrameQueue* m_inputs[2] = {nullptr, nullptr};
    int64_t m_firstTimestamps[2] = {-1, -1};
    int32_t m_finished[2] = {0, 0};
    KXPlayerFrameQueue* m_output = nullptr;
    int32_t m_outputFormat = -1;
    // The pair chosen by PickFramePair.
    KXPlayerFrameSlot* m_pairTop = nullptr;
    KXPlayerFrameSlot* m_pairBottom = nullptr;
    int64_t m_pairTime = 0;
    int32_t m_timeBase = -1;
};

// The built-in maker row: a stitcher for two inputs; null for any other count (nothing to
// stitch).
KXVideoStitcher* KXVideoStitcherCreate(int32_t inputs);
