#pragma once

#include <cstdint>
#include <memory>

#include "player/engine/kxplayerframequeue.h"

namespace platform {
class HwSample;
}

// A hardware decoder's picture attached to a frame slot (kind 1). The slot owns it and ends it
// through Release(); the snapshot path reads it back into memory.
class KXPlayerHwSampleObject : public KXPlayerFrameObject {
public:
    explicit KXPlayerHwSampleObject(platform::HwSample* sample);
    ~KXPlayerHwSampleObject() override;
    platform::HwSample* Sample() const { return m_sample.get(); }

private:
    std::unique_ptr<platform::HwSample> m_sample;
};

// Sample helpers of the hardware decoder.
// A new empty sample, null on failure.
platform::HwSample* kx_mf_create_sample();
// Adds a memory buffer of `size` bytes to the sample; 0, or -1 on failure or a null sample.
int kx_mf_sample_add_buffer(platform::HwSample* sample, int32_t size);
// Current length of the sample's first buffer := 0; 0, or -1.
int kx_mf_sample_reset_length(platform::HwSample** sample);
