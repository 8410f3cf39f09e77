#pragma once

// A frame ring of the RTP tests and a reader of everything in it.

#include <cstdint>
#include <memory>
#include <vector>

#include "util/container/mbuffer.h"

namespace rtptest {

using Bytes = std::vector<uint8_t>;

struct Frame {
    Bytes data;
    MBUFFERFrameInfo info;
};

class Ring {
public:
    explicit Ring(int32_t size = 1 << 20) : q_(std::make_unique<MBUFFER>()) {
        MBUFFERInit(nullptr, size, q_.get());
    }
    ~Ring() { MBUFFERReset(1, q_.get()); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    MBUFFER* get() { return q_.get(); }

    // Pops every frame, the newest included.
    std::vector<Frame> drain() {
        std::vector<Frame> frames;
        while (MBUFFERCount(q_.get()) > 0) {
            const uint8_t* data = MBUFFERFrontData(q_.get());
            const int32_t size = MBUFFERFrontSize(q_.get());
            frames.push_back({Bytes(data, data + size), *MBUFFERFrontInfo(q_.get())});
            MBUFFERPop(q_.get());
        }
        return frames;
    }

private:
    std::unique_ptr<MBUFFER> q_;
};

inline Bytes withStartCode(const Bytes& nal) {
    Bytes b = {0, 0, 0, 1};
    b.insert(b.end(), nal.begin(), nal.end());
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

}  // namespace rtptest
