/*
 * Runs a KXPlayerRenderEngine on the test's own thread, one pass at a time. Harness owns the
 * queues, packet buffers and frame queues; a test posts commands, feeds packets through putPacket
 * and a ScriptedDecoder, and moves clockMs() by hand. Each Harness::step runs the engine once,
 * then lets the scripted component answer, then collects the replies, so an answer reaches the
 * engine no earlier than the next pass. Messages gather in vectors that the harness does not empty
 * by itself, except for held answers.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerdecoder.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerprogram.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/render/kxrendercomponent.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

// A render engine on hand-made queues, stepped by the test: a fake render adapter supplies the
// render-state records, a scripted component answers on queues A and B, and the monotonic clock
// is the test's.
namespace renderfix {

// One clock for the whole test program, starting at 100000 ms. Harness does not reset it, so a
// later test begins where the previous one left it; advance it relative to its current value.
inline std::atomic<int64_t>& clockMs() {
    static std::atomic<int64_t> now{100000};
    return now;
}

inline int64_t fakeClock() {
    return clockMs().load();
}

class FakeAdapter : public KXPlayerRenderAdapter {
public:
    int GetRenderState(int32_t program, void* record) override {
        auto found = states.find(program);
        // An unknown program fails and leaves the record untouched; on success the caller's buffer
        // must have room for a whole KXPlayerRenderState.
        if (found == states.end()) {
            return -1;
        }
        std::memcpy(record, &found->second, sizeof(KXPlayerRenderState));
        return 0;
    }
    // Creates the record on first use, which also makes GetRenderState succeed for that program.
    // The reference stays valid when further programs are added, because std::map does not move
    // its elements.
    KXPlayerRenderState& state(int32_t program) {
        auto found = states.find(program);
        if (found == states.end()) {
            KXPlayerRenderState none;
            // With all bytes 0xFF, signed integer fields read as -1 until the test fills them in.
            std::memset(&none, 0xFF, sizeof(none));
            found = states.emplace(program, none).first;
        }
        return found->second;
    }
    std::map<int32_t, KXPlayerRenderState> states;
};

// A decoder the test scripts: every packet it takes comes out as one picture (or one block of
// 160 samples) carrying the packet's pts, unless output is held back.
class ScriptedDecoder : public KXPlayerDecoder {
public:
    explicit ScriptedDecoder(bool audio, int* destroyed = nullptr)
        : audio_(audio), destroyed_(destroyed) {}
    ~ScriptedDecoder() override {
        if (destroyed_ != nullptr) {
            ++*destroyed_;
        }
    }
    int SendPacket(const KXPlayerPacket* packet) override {
        // A refused packet is not added to sent, so sent lists just what the decoder accepted.
        if (sendResult != KX_DECODER_OK) {
            return sendResult;
        }
        sent.push_back(packet->pts);
        // A packet taken while output is held gets no later picture by itself; clearing holdOutput
        // affects new packets only. To release one, push its pts to pending.
        if (!holdOutput) {
            pending.push_back(packet->pts);
        }
        return KX_DECODER_OK;
    }
    // Tries the forced result first, then waiting output, then the end of the stream. With two pts
    // pending after EndOfStream, the calls give FRAME, FRAME, DRAINED and then AGAIN.
    int ReceiveFrame() override {
        if (receiveResult != KX_DECODER_OK) {
            return receiveResult;
        }
        if (pending.empty()) {
            if (m_drainState == KX_DECODER_DRAIN_ANNOUNCED) {
                // Moving on to DONE makes the drained result appear once for each EndOfStream.
                m_drainState = KX_DECODER_DRAIN_DONE;
                return KX_DECODER_DRAINED;
            }
            return KX_DECODER_AGAIN;
        }
        KXPlayerFrameSlot* slot = m_frameQueue->Reserve(0);
        // The pts is still in pending at this point, so a full frame queue loses nothing and the
        // call can be repeated.
        if (slot == nullptr) {
            return KX_DECODER_FAILED;
        }
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->pts = pending.front();
        pending.pop_front();
        if (audio_) {
            slot->format = KX_PLAYER_SAMPLEFMT_S16;
            slot->sampleRate = sampleRate;
            slot->channels = 1;
            slot->bitsPerSample = 16;
            slot->samples = 160;
        } else {
            slot->format = KX_PLAYER_PIXFMT_YUV420P;
            slot->width = 64;
            slot->height = 48;
        }
        // The slot is filled but not committed here, unlike in putFrame.
        return KX_DECODER_FRAME;
    }
    int EndOfStream() override {
        m_drainState = KX_DECODER_DRAIN_ANNOUNCED;
        return 0;
    }
    std::vector<int64_t> sent;
    std::deque<int64_t> pending;
    int sendResult = KX_DECODER_OK;
    int receiveResult = KX_DECODER_OK;
    bool holdOutput = false;
    int32_t sampleRate = 8000;

private:
    bool audio_;
    int* destroyed_;
};

inline uint64_t address(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Writes a one-byte packet with the record's type, flag bits and pts.
inline void putPacket(MBUFFER* queue, int64_t pts, uint32_t type = 0,
                      std::initializer_list<int> bits = {}, int64_t extra = 0,
                      const std::vector<uint8_t>& bytes = {0x55}) {
    MBUFFERFrameInfo info{};
    MBUFFERFrameSetType(type, &info);
    for (int bit : bits) {
        // The bits are added to whatever setting the type left in flags. Bits {0, 3} add 0x9.
        info.flags |= 1u << bit;
    }
    info.timestamp = pts;
    info.timestamp2 = -1;
    info.extra = extra;
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
    // recorded.
    ASSERT_EQ(MBUFFERWriteWithInfo(bytes.data(), static_cast<int32_t>(bytes.size()), &info, queue),
              0);
}

// The index counts 32-bit words, so index 1 reads bytes 4 to 7. The swap assumes a little-endian
// host: bytes 00 00 00 05 load as 0x05000000 and come out as 5.
inline int32_t payloadI32(const KXPlayerMsg& msg, int index) {
    uint32_t v = 0;
    std::memcpy(&v, msg.payload + 4 * index, 4);
    return static_cast<int32_t>(__builtin_bswap32(v));
}

// Unlike payloadI32, this takes an offset in bytes, since 64-bit fields may follow a single 32-bit
// one.
inline int64_t payloadI64At(const KXPlayerMsg& msg, int offset) {
    uint64_t v = 0;
    std::memcpy(&v, msg.payload + offset, 8);
    return static_cast<int64_t>(__builtin_bswap64(v));
}

class Harness {
public:
    explicit Harness(bool display = true) {
        // The clock source is set for the whole process, so two harnesses alive together share it,
        // and the first one destroyed takes it away from the other.
        platform::setMonotonicClockSource(fakeClock);
        for (KXPlayerMsgQueue* q : {&commands, &replies, &componentReplies, &component}) {
            q->Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        }
        MBUFFERInit(nullptr, 1 << 20, &videoPackets);
        MBUFFERInit(nullptr, 1 << 18, &audioPackets);
        // Matches the default sample rate of ScriptedDecoder.
        MBUFFERSetTimeBase(8000, &audioPackets);
        engine.SetCommandQueues(&commands, &replies);
        engine.SetComponentQueues(&componentReplies, &component);
        engine.SetRenderAdapter(&adapter);
        if (display) {
            engine.AttachDisplay();
        }
    }
    ~Harness() {
        platform::setMonotonicClockSource(nullptr);
        MBUFFERReset(1, &videoPackets);
        MBUFFERReset(1, &audioPackets);
    }

    // The parameters are ordered by how often tests need them, not as in KXPlayerMsgInit. The
    // payload is copied without a length check and must fit into kKXPlayerMsgPayloadMax bytes.
    void post(uint32_t id, int32_t param = 0, int32_t type = 0,
              const std::vector<uint8_t>& payload = {}, uint32_t arg = 0) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, id, arg, param, type, 0);
        if (!payload.empty()) {
            std::memcpy(msg.payload, payload.data(), payload.size());
        }
        msg.length = static_cast<int32_t>(payload.size());
        ASSERT_EQ(commands.Put(&msg), 0);
    }
    // Writes each value high byte first, the order payloadI32 expects: 100 becomes 00 00 00 64 and
    // -1 becomes four bytes of FF.
    static std::vector<uint8_t> be32(std::initializer_list<int32_t> values) {
        std::vector<uint8_t> out;
        for (int32_t v : values) {
            const uint32_t u = static_cast<uint32_t>(v);
            out.insert(out.end(), {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                                   static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
        }
        return out;
    }
    static void append64(std::vector<uint8_t>* out, int64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            out->push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
        }
    }

    // Gives program 1 its queues (command 41), its codecs (command 14) and, when asked, scripted
    // decoders (command 10), then sets it up (command 15) with the component answering.
    void addProgram(bool video, bool audio, ScriptedDecoder* videoDecoder,
                    ScriptedDecoder* audioDecoder, int32_t audioCodec = 210) {
        // The payload is the program number and four addresses, 36 bytes. A missing stream keeps
        // its place with address 0, so the later fields do not shift.
        std::vector<uint8_t> queues = be32({1});
        append64(&queues, video ? static_cast<int64_t>(address(&videoPackets)) : 0);
        append64(&queues, audio ? static_cast<int64_t>(address(&audioPackets)) : 0);
        append64(&queues, video ? static_cast<int64_t>(address(&videoFrames)) : 0);
        append64(&queues, audio ? static_cast<int64_t>(address(&audioFrames)) : 0);
        post(41, 0, 0, queues);
        post(14, 0x2, 1, be32({audio ? audioCodec : -1, video ? 100 : -1}));
        std::vector<uint8_t> decoders;
        // Bit 2 stands for audio and bit 1 for video, and the audio address comes first. With both
        // decoders, kinds is 3 and the payload is 16 bytes.
        int32_t kinds = 0;
        if (audioDecoder != nullptr) {
            kinds |= 2;
            append64(&decoders, static_cast<int64_t>(address(audioDecoder)));
        }
        if (videoDecoder != nullptr) {
            kinds |= 1;
            append64(&decoders, static_cast<int64_t>(address(videoDecoder)));
        }
        if (kinds != 0) {
            post(10, 1, kinds, decoders);
        }
        post(15, 0, 0, be32({1, 1}), 77);
        // All the commands are queued before the first pass. Several passes are needed because
        // each component answer waits for the pass after it; the clock does not advance meanwhile.
        for (int i = 0; i < 8; ++i) {
            step();
        }
    }

    // Play command 3: no seek (position -1) unless asked, at num/den (0/0 keeps the speed).
    void play(int32_t num = 0, int32_t den = 0, int64_t position = -1) {
        std::vector<uint8_t> payload;
        append64(&payload, position);
        append64(&payload, 0);
        auto tail = be32({1, num, den});
        payload.insert(payload.end(), tail.begin(), tail.end());
        post(3, 0, 0, payload);
    }

    // One pass, after which the component answers what it was sent (when it answers).
    void step(int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            engine.Step();
            serveComponent();
            collectReplies();
        }
    }
    void serveComponent() {
        KXPlayerMsg msg;
        while (component.Take(&msg) == 0) {
            toComponent.push_back(msg);
            // With answers switched off, messages are still recorded in toComponent and are kept
            // in unanswered too, which lets a test look at the engine while it waits.
            if (componentAnswers) {
                answer(msg);
            } else {
                unanswered.push_back(msg);
            }
        }
    }
    void answer(const KXPlayerMsg& msg) {
        // Echoes id, sequence and payload, and clears param to report success.
        KXPlayerMsg ack = msg;
        ack.param = 0;
        componentReplies.Put(&ack);
    }
    // Answers in the order received. The engine notices at the next step(), and componentAnswers
    // keeps its value, so new messages may be held again.
    void answerHeld() {
        for (const KXPlayerMsg& msg : unanswered) {
            answer(msg);
        }
        unanswered.clear();
    }
    void collectReplies() {
        KXPlayerMsg msg;
        while (replies.Take(&msg) == 0) {
            fromEngine.push_back(msg);
        }
    }
    // Counts over everything gathered so far; to check a single phase, clear the vector first or
    // compare with an earlier count.
    int count(const std::vector<KXPlayerMsg>& msgs, uint32_t id, int32_t param) const {
        int n = 0;
        for (const KXPlayerMsg& m : msgs) {
            n += m.id == id && m.param == param ? 1 : 0;
        }
        return n;
    }
    // Render-mode messages (27) sent for a program with a mode.
    int renderModes(int32_t program, int32_t mode) const {
        int n = 0;
        for (const KXPlayerMsg& m : toComponent) {
            n += m.id == 27 && payloadI32(m, 0) == program && payloadI32(m, 1) == mode ? 1 : 0;
        }
        return n;
    }
    // Pops every frame the engine marked ready, as the renderer does.
    int consumeReady(KXPlayerFrameQueue* queue) {
        int n = 0;
        // Stops at the first frame that is not ready, so frames behind it remain even if the queue
        // is not empty.
        while (queue->FrontReady() != nullptr) {
            queue->PopFront();
            ++n;
        }
        return n;
    }
    // Puts a decoded frame straight into a frame queue.
    static void putFrame(KXPlayerFrameQueue* queue, int64_t pts, int32_t rate) {
        // Bypasses packets and decoder. The fields are filled before Commit, since the slot
        // becomes visible to the reader there.
        KXPlayerFrameSlot* slot = queue->Reserve(0);
        ASSERT_NE(slot, nullptr);
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->pts = pts;
        slot->clockRate = rate;
        slot->mark = 0;
        slot->sampleRate = 8000;
        slot->channels = 1;
        slot->bitsPerSample = 16;
        slot->samples = 160;
        queue->Commit();
    }
    KXPlayerProgram* program(int32_t id = 1) { return engine.FindProgram(id); }

    KXPlayerMsgQueue commands, replies, componentReplies, component;
    FakeAdapter adapter;
    MBUFFER videoPackets{};
    MBUFFER audioPackets{};
    KXPlayerFrameQueue videoFrames{5, -1};
    KXPlayerFrameQueue audioFrames{10, -1};
    // Declared after the queues, buffers and adapter it points to, so it is destroyed before them.
    KXPlayerRenderEngine engine;
    bool componentAnswers = true;
    std::vector<KXPlayerMsg> toComponent;
    std::vector<KXPlayerMsg> unanswered;
    std::vector<KXPlayerMsg> fromEngine;
};

}  // namespace renderfix
