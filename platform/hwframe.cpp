/*
 * Holds a media sample's memory buffers and, beside them, a reference to a decoded device picture
 * that can be copied back to ordinary memory.
 */
#include "platform/hwframe.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

namespace platform {

HwSample::HwSample() : deviceFrame_(nullptr) {}

HwSample::~HwSample() {
    av_frame_free(&deviceFrame_);
}

int HwSample::addBuffer(int32_t size) {
    if (size <= 0) {
        return -1;
    }
    buffers_.push_back(Buffer{std::vector<uint8_t>(static_cast<size_t>(size)), 0});
    return 0;
}

int HwSample::resetFirstLength() {
    if (buffers_.empty()) {
        return -1;
    }
    // Only the used length is reset; the buffer keeps its size and bytes.
    buffers_[0].length = 0;
    return 0;
}

int HwSample::attachDeviceFrame(const AVFrame* frame) {
    if (frame == nullptr || frame->hw_frames_ctx == nullptr) {
        return -1;
    }
    if (deviceFrame_ == nullptr) {
        deviceFrame_ = av_frame_alloc();
        if (deviceFrame_ == nullptr) {
            return -1;
        }
    }
    // Drops the earlier picture first. The new reference shares the surface without copying pixels
    // and keeps it from being reused.
    av_frame_unref(deviceFrame_);
    return av_frame_ref(deviceFrame_, frame) < 0 ? -1 : 0;
}

int HwSample::readBack(AVFrame* out) const {
    if (deviceFrame_ == nullptr || out == nullptr) {
        return -1;
    }
    // An emptied frame with just a format makes FFmpeg allocate the NV12 buffers itself.
    av_frame_unref(out);
    out->format = AV_PIX_FMT_NV12;
    if (av_hwframe_transfer_data(out, deviceFrame_, 0) < 0) {
        av_frame_unref(out);
        return -1;
    }
    out->width = deviceFrame_->width;
    out->height = deviceFrame_->height;
    return 0;
}

}  // namespace platform
