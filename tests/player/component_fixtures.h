/*
 * Lets a test drive a KXRenderComponent by hand: helpers build messages with big-endian integers
 * in the payload, a Rig supplies the queues they travel through, and fake displays write down the
 * calls they get. A Rig swaps the display maker of the software kind before it creates the
 * component and puts the former one back at its end. Rigs that overlap must therefore end in the
 * reverse order of their start, or a wrong maker stays behind.
 */
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "player/engine/kxplayermsg.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxprogramrenderer.h"
#include "player/render/kxrendercomponent.h"

// A render component over four real queues with displays that record what they are told, for
// the checks of the component's message handling.
namespace compfix {

class FakeDisplay : public KXDisplay {
public:
    int Attach(void* handle) override {
        window = handle;
        return 0;
    }
    int Relayout() override { return 0; }
    int Render(KXPlayerFrameSlot* picture) override {
        // Code that reads the records needs this lock too whenever the component may be drawing on
        // another thread. A null picture adds nothing to shown but still returns success.
        std::lock_guard<std::mutex> guard(mutex);
        if (picture != nullptr) {
            shown.push_back(picture->pts);
        }
        return 0;
    }
    int SetFishEyeInfo(const DisplayInfoFishEye* info) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Keeps just the 28 bytes of the latest call, whereas aspects and commands collect one
        // entry per call.
        fishEye.assign(info->bytes, info->bytes + 28);
        return 0;
    }
    int SetAspect(int32_t mode, double ratio) override {
        std::lock_guard<std::mutex> guard(mutex);
        aspects.push_back({static_cast<double>(mode), ratio});
        return 0;
    }
    int HandleCommand(int32_t type, const uint8_t*, int32_t size) override {
        std::lock_guard<std::mutex> guard(mutex);
        commands.push_back({type, size});
        return 0;
    }
    int GetViewState(uint8_t* buffer, int32_t capacity, int32_t* length) override {
        static const uint8_t state[] = {1, 2, 3, 4, 5, 6, 7};
        // With room for fewer than 7 bytes the call fails and leaves both buffer and length as
        // they were.
        if (capacity < 7) {
            return -1;
        }
        std::memcpy(buffer, state, sizeof(state));
        *length = sizeof(state);
        return 0;
    }

    std::mutex mutex;
    std::vector<int64_t> shown;
    std::vector<uint8_t> fishEye;
    std::vector<std::pair<double, double>> aspects;
    std::vector<std::pair<int32_t, int32_t>> commands;
};

inline KXDisplay* makeFake() {
    return new FakeDisplay();
}

inline void putI32(std::vector<uint8_t>* out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    // Highest byte first: 0x01020304 goes out as 1, 2, 3, 4.
    for (int shift : {24, 16, 8, 0}) {
        out->push_back(static_cast<uint8_t>(u >> shift));
    }
}

inline void putI64(std::vector<uint8_t>* out, int64_t v) {
    // High half first, then the low half, so the eight bytes are big-endian as a whole.
    putI32(out, static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
    putI32(out, static_cast<int32_t>(v));
}

inline void putDouble(std::vector<uint8_t>* out, double v) {
    uint8_t bytes[8];
    // Unlike the integers, the double keeps the byte order of the machine.
    std::memcpy(bytes, &v, 8);
    out->insert(out->end(), bytes, bytes + 8);
}

inline KXPlayerMsg message(uint32_t id, uint32_t arg, int32_t param, int32_t type,
                           const std::vector<uint8_t>& payload) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, arg, param, type, 0);
    std::memcpy(msg.payload, payload.data(), payload.size());
    // The length follows from the payload: 24 bytes for setUp (4 + 8 + 8 + 4), 8 for renderMode.
    msg.length = static_cast<int32_t>(payload.size());
    return msg;
}

// The two pointers travel as plain 64-bit numbers, so the message has a meaning only inside this
// process, and what they point to must outlive its use by the component.
inline KXPlayerMsg setUp(int32_t program, void* video, void* audio, uint32_t arg) {
    std::vector<uint8_t> p;
    putI32(&p, program);
    putI64(&p, static_cast<int64_t>(reinterpret_cast<intptr_t>(video)));
    putI64(&p, static_cast<int64_t>(reinterpret_cast<intptr_t>(audio)));
    putI32(&p, 0);
    return message(15, arg, 0, 0, p);
}

inline KXPlayerMsg renderMode(int32_t program, int32_t mode, uint32_t arg) {
    std::vector<uint8_t> p;
    putI32(&p, program);
    putI32(&p, mode);
    return message(27, arg, 0, 0, p);
}

// Four queues and a component over them, with the fake display as the software kind.
class Rig {
public:
    Rig() {
        for (KXPlayerMsgQueue& q : queues) {
            q.Init(1, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        }
        // The maker has to be in place before the component exists, so that a display it makes of
        // this kind is a fake one.
        previous_ = KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, makeFake);
        component =
            std::make_unique<KXRenderComponent>(answers(), commands(), display(), displayAnswers());
    }
    ~Rig() {
        // The component goes first, while the fake maker is still set and the queues it holds
        // pointers to are still alive.
        component.reset();
        KXProgramRendererSetDisplayMaker(KX_DISPLAY_KIND_DDRAW, previous_);
    }
    KXPlayerMsgQueue* answers() { return &queues[0]; }
    KXPlayerMsgQueue* commands() { return &queues[1]; }
    KXPlayerMsgQueue* displayAnswers() { return &queues[2]; }
    KXPlayerMsgQueue* display() { return &queues[3]; }

    std::array<KXPlayerMsgQueue, 4> queues;
    std::unique_ptr<KXRenderComponent> component;

private:
    KXDisplayMaker previous_ = nullptr;
};

}  // namespace compfix
