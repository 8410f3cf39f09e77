/*
 * Moves mono 16-bit audio through a KXPlayerFrameQueue and supplies test signals for it. A sample
 * vector is copied into a reserved slot and committed, and later copied out of the front slot into
 * a Frame before that slot is released. The payload's byte count travels in linesize[0], which the
 * reading side uses to size its copy. Repeatable noise and a level measure complete the set.
 */
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "player/engine/kxplayerframequeue.h"

namespace audiofix {

// A frame queue with a byte pool, as the chain's callers give it.
inline std::unique_ptr<KXPlayerFrameQueue> poolQueue(int slots = 20, int pool = 65536) {
    auto queue = std::make_unique<KXPlayerFrameQueue>(slots, 0);
    queue->SetPool(pool, nullptr);
    return queue;
}

struct Frame {
    std::vector<int16_t> samples;
    int64_t pts = 0;
    int32_t rate = 0;
    int32_t mark = 0;
    int64_t absoluteTime = 0;
};

// Puts one mono S16 frame; false when the queue is full.
inline bool push(KXPlayerFrameQueue* q, const std::vector<int16_t>& samples, int32_t rate,
                 int64_t pts, int64_t timeMs = 0) {
    const int32_t bytes = static_cast<int32_t>(samples.size() * 2);
    KXPlayerFrameSlot* slot = q->Reserve(bytes);
    if (slot == nullptr) {
        return false;
    }
    std::memcpy(slot->frame->data[0], samples.data(), static_cast<size_t>(bytes));
    slot->frame->linesize[0] = bytes;
    slot->format = 20;
    slot->pts = pts;
    slot->clockRate = rate;
    slot->mark = 0;
    slot->sampleRate = rate;
    slot->bitsPerSample = 16;
    slot->channels = 1;
    slot->samples = static_cast<int32_t>(samples.size());
    slot->absoluteTime = timeMs;
    slot->absoluteTimeUnits = 1000;
    // Commit follows the last field write, so the slot is complete when it is handed over.
    q->Commit();
    return true;
}

// Returns false and leaves out untouched when Front gives null. The samples are copied before
// PopFront gives up the slot.
inline bool pop(KXPlayerFrameQueue* q, Frame* out) {
    KXPlayerFrameSlot* slot = q->Front();
    if (slot == nullptr) {
        return false;
    }
    // Two bytes per sample: 160 samples are stored as 320, and halving gives 160 again.
    const int32_t bytes = slot->frame->linesize[0];
    out->samples.assign(reinterpret_cast<const int16_t*>(slot->frame->data[0]),
                        reinterpret_cast<const int16_t*>(slot->frame->data[0]) + bytes / 2);
    out->pts = slot->pts;
    out->rate = slot->sampleRate;
    out->mark = slot->mark;
    out->absoluteTime = slot->absoluteTime;
    EXPECT_EQ(slot->samples, bytes / 2);
    q->PopFront();
    return true;
}

// Advances the caller's seed, so successive calls continue one sequence and an equal starting seed
// repeats it.
inline std::vector<int16_t> noise(int n, uint32_t* seed, int amplitude) {
    std::vector<int16_t> v(n);
    for (int16_t& s : v) {
        *seed = *seed * 1103515245u + 12345u;
        // Bits 8 to 23 become -32768..32767 before scaling: with amplitude 1000 the results run
        // from -1000 to 999, as the division truncates.
        s = static_cast<int16_t>((static_cast<int32_t>((*seed >> 8) & 0xFFFF) - 32768) * amplitude /
                                 32768);
    }
    return v;
}

// Leaves the first from samples out of both the sum and the count; 0 when none remain, which
// avoids dividing by zero.
inline double rms(const std::vector<int16_t>& v, size_t from = 0) {
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i) {
        sum += double(v[i]) * v[i];
    }
    return v.size() > from ? std::sqrt(sum / double(v.size() - from)) : 0;
}

}  // namespace audiofix
