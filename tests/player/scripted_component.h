/*
 * Plays the renderer's part on one worker thread. Each pass of loop() first empties b_, where
 * set-up messages fill an entry of programs_ and stop messages erase it, and answers each message
 * on a_. It then runs serve() over the programs that remain, which takes their ready frames, logs
 * them and updates the program's state record. Tests read the logs and records through accessors
 * that copy under lock_, the mutex they share with the worker. Both message queues have to outlive
 * the component, since the worker uses them until the destructor has joined it.
 */
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerprogram.h"
#include "player/render/kxrendercomponent.h"
#include "util/base/kxwclock.h"

// A render component for end-to-end tests: its thread acknowledges every message on queue B
// through queue A, takes the frames the render engine marks ready from the render queues the
// set-up named, and plays sound out at real time, so that its render-state records tell the
// render engine where the sound is.
namespace renderfix {

class ScriptedComponent : public KXRenderComponentBase {
public:
    struct Shown {
        int32_t program;
        int64_t pts;
        int32_t width;
        int32_t height;
        // A sum over the picture's first plane (luma), so that tests can tell pictures apart.
        uint64_t lumaSum = 0;
        int32_t clockRate = 0;  // of the pts
    };

    ScriptedComponent(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b) : a_(a), b_(b) {
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedComponent() override {
        // Cleared before the join, or the loop would never end. A pass already under way finishes
        // first, including its sleep and whatever is still waiting on b_.
        running_ = false;
        thread_.join();
    }
    int SetWindows(const int32_t*, void* const*, int) override { return 0; }
    int SetAspect(int32_t, int32_t, double) override { return 0; }
    // Copies a whole KXPlayerRenderState, so record needs room for one. A program without an
    // entry, not yet set up or already stopped, gives -1 and leaves record untouched.
    int GetRenderState(int32_t program, void* record) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = programs_.find(program);
        if (found == programs_.end()) {
            return -1;
        }
        std::memcpy(record, &found->second.state, sizeof(KXPlayerRenderState));
        return 0;
    }

    std::vector<Shown> pictures() {
        std::lock_guard<std::mutex> guard(lock_);
        return pictures_;
    }
    // The pts of every sound frame taken, inserted silence included.
    std::vector<int64_t> sounds() {
        std::lock_guard<std::mutex> guard(lock_);
        return sounds_;
    }
    // Frames of zeros among them.
    int silentSounds() {
        std::lock_guard<std::mutex> guard(lock_);
        return silent_;
    }

private:
    struct Block {
        int64_t pts;
        int64_t durationMs;
    };
    struct Program {
        KXPlayerFrameQueue* video = nullptr;
        KXPlayerFrameQueue* audio = nullptr;
        KXPlayerRenderState state;
        std::deque<Block> playout;
        // Tick at which the front block of playout began; 0 means that nothing is playing.
        int64_t blockStart = 0;
    };

    // Payload numbers are big-endian. The memcpy lets an 8-byte field start at an offset such as 4
    // without an unaligned read.
    static int64_t at64(const KXPlayerMsg& msg, int offset) {
        uint64_t v = 0;
        std::memcpy(&v, msg.payload + offset, 8);
        return static_cast<int64_t>(__builtin_bswap64(v));
    }
    static int32_t at32(const KXPlayerMsg& msg, int offset) {
        uint32_t v = 0;
        std::memcpy(&v, msg.payload + offset, 4);
        return static_cast<int32_t>(__builtin_bswap32(v));
    }

    void loop() {
        while (running_) {
            KXPlayerMsg msg;
            while (b_->Take(&msg) == 0) {
                std::lock_guard<std::mutex> guard(lock_);
                if ((msg.id == 15 && msg.param != 1) || msg.id == 31) {
                    Program& p = programs_[at32(msg, 0)];
                    // Bytes of 0xFF make a signed field -1, which serve() takes as "not yet
                    // happened" when it tests firstShownTick and audioStartTick for values below
                    // zero.
                    std::memset(&p.state, 0xFF, sizeof(p.state));
                    p.video = reinterpret_cast<KXPlayerFrameQueue*>(at64(msg, 4));
                    p.audio = reinterpret_cast<KXPlayerFrameQueue*>(at64(msg, 12));
                }
                if (msg.id == 27 && (at32(msg, 4) == 4 || at32(msg, 4) == 5)) {
                    // Stopped: the render engine frees the queues once this is acknowledged.
                    const int32_t id = at32(msg, 0);
                    for (auto it = programs_.begin(); it != programs_.end();) {
                        // A negative program number stops all programs. erase() hands back the
                        // following iterator, so the walk can go on after a removal.
                        it = id < 0 || it->first == id ? programs_.erase(it) : std::next(it);
                    }
                }
                // The reply is the message itself with param and value cleared. It goes out after
                // the handling above, so that a stop is acknowledged only when its queue pointers
                // are gone from programs_.
                KXPlayerMsg ack = msg;
                ack.param = 0;
                ack.value = 0;
                a_->Put(&ack);
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                const int64_t now = static_cast<int64_t>(KXWGetTickCount());
                for (auto& entry : programs_) {
                    serve(entry.first, entry.second, now);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static uint64_t lumaSum(const KXPlayerFrameSlot& slot) {
        const AVFrame* frame = slot.frame;
        if (frame == nullptr || frame->data[0] == nullptr || frame->linesize[0] <= 0) {
            return 0;
        }
        // Multiplying by 31 at each step makes the order of the pixels count as well as their
        // values: a row 1, 2 gives 33 and a row 2, 1 gives 63. Overflow wraps in the unsigned
        // type. Only width bytes of a row are read, which leaves out padding up to linesize.
        uint64_t sum = 0;
        for (int y = 0; y < frame->height; ++y) {
            const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int x = 0; x < frame->width; ++x) {
                sum = sum * 31 + row[x];
            }
        }
        return sum;
    }

    // Runs with lock_ held by loop(). What is needed from a slot is copied out before PopFront()
    // gives the slot back.
    void serve(int32_t id, Program& p, int64_t now) {
        KXPlayerFrameSlot* slot;
        while (p.video != nullptr && (slot = p.video->FrontReady()) != nullptr) {
            pictures_.push_back(
                Shown{id, slot->pts, slot->width, slot->height, lumaSum(*slot), slot->clockRate});
            p.state.shownVideoPts = slot->pts;
            // As the displays' renderer does: the time reports name the picture on screen.
            p.state.shownAbsoluteMs = slot->absoluteTime;
            if (p.state.firstShownTick < 0) {
                p.state.firstShownTick = now;
            }
            p.video->PopFront();
        }
        while (p.audio != nullptr && (slot = p.audio->FrontReady()) != nullptr) {
            // A frame without sample data does not count as silent. The scan covers 2 bytes per
            // sample and channel, all in the first plane, and stops at the first non-zero byte.
            bool silent = slot->frame != nullptr && slot->frame->data[0] != nullptr;
            if (silent) {
                const int32_t bytes = slot->samples * slot->channels * 2;
                for (int32_t i = 0; i < bytes && silent; ++i) {
                    silent = slot->frame->data[0][i] == 0;
                }
            }
            if (silent) {
                ++silent_;
            }
            sounds_.push_back(slot->pts);
            // Whole milliseconds, rounded down: 1024 samples at 48000 Hz give 21. A sample rate of
            // 0 gives a block of no length, which the playout below drops once it reaches the
            // front.
            const int64_t ms = slot->sampleRate > 0 ? slot->samples * 1000LL / slot->sampleRate : 0;
            p.playout.push_back(Block{slot->pts, ms});
            p.audio->PopFront();
        }
        // Play the sound out at real time.
        if (!p.playout.empty() && p.blockStart == 0) {
            p.blockStart = now;
            if (p.state.audioStartTick < 0) {
                p.state.audioStartTick = now;
            }
        }
        while (!p.playout.empty() && now - p.blockStart >= p.playout.front().durationMs) {
            // Moves by the block's length and not to now, so a late pass loses no time. With 21 ms
            // blocks started at tick 1000 and now at 1045, two blocks go, blockStart becomes 1042
            // and the third has played for 3 ms.
            p.blockStart += p.playout.front().durationMs;
            p.playout.pop_front();
        }
        if (p.playout.empty()) {
            // The next sound then starts the clock at its own arrival. playingAudioPts keeps the
            // last block's value through the gap.
            p.blockStart = 0;
        } else {
            p.state.playingAudioPts = p.playout.front().pts;
        }
        int64_t queued = 0;
        for (const Block& b : p.playout) {
            queued += b.durationMs;
        }
        // The lengths of all blocks less the part of the front one already played: a single 21 ms
        // block that has played for 3 ms leaves 18.
        p.state.audioQueuedMs =
            static_cast<int32_t>(queued - (p.playout.empty() ? 0 : now - p.blockStart));
    }

    KXPlayerMsgQueue* a_;
    KXPlayerMsgQueue* b_;
    std::mutex lock_;
    std::map<int32_t, Program> programs_;
    std::vector<Shown> pictures_;
    std::vector<int64_t> sounds_;
    int silent_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace renderfix
