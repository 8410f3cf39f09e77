/*
 * Ties a platform sample's lifetime to a frame object and wraps sample calls so that null yields
 * -1.
 */
#include "player/codec/kxplayerhwsample.h"

#include <new>

#include "platform/hwframe.h"

KXPlayerHwSampleObject::KXPlayerHwSampleObject(platform::HwSample* sample) : m_sample(sample) {}

// Defined here because unique_ptr needs the complete HwSample type to delete it.
KXPlayerHwSampleObject::~KXPlayerHwSampleObject() = default;

platform::HwSample* kx_mf_create_sample() {
    return new (std::nothrow) platform::HwSample();
}

int kx_mf_sample_add_buffer(platform::HwSample* sample, int32_t size) {
    return sample == nullptr ? -1 : sample->addBuffer(size);
}

int kx_mf_sample_reset_length(platform::HwSample** sample) {
    return sample == nullptr || *sample == nullptr ? -1 : (*sample)->resetFirstLength();
}
