#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "platform/hwdecode.h"

// A decoder-transform back-end for machines without a decoding device: libavcodec decodes in
// software and every picture is uploaded into an NV12 frames context of a real FFmpeg device,
// the Vulkan device of Mesa's software rasteriser (lavapipe). The device-picture path (slots of
// kind 1, read-back, display) then runs as it does over a decoding device.
namespace hwfix {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Points the Vulkan loader at lavapipe; false when its driver file is missing.
inline bool useLavapipe() {
    if (std::getenv("VK_ICD_FILENAMES") == nullptr) {
        setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    }
    FILE* icd = std::fopen(kLavapipeIcd, "r");
    if (icd == nullptr) {
        return false;
    }
    std::fclose(icd);
    return true;
}

// A Vulkan device of lavapipe, or null (the caller unrefs).
inline AVBufferRef* openVulkan() {
    if (!useLavapipe()) {
        return nullptr;
    }
    AVBufferRef* device = nullptr;
    return av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) == 0
               ? device
               : nullptr;
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// Uploads an NV12 picture in memory into a device frame and waits until the device has taken
// it: FFmpeg 5.1's Vulkan upload reads the caller's memory on the driver's thread after the
// call returns, while a download waits for the device, whose queue runs in order.
inline int uploadAndWait(AVFrame* onDevice, const AVFrame* nv12) {
    if (av_hwframe_transfer_data(onDevice, nv12, 0) < 0) {
        return -1;
    }
    Frame settled(av_frame_alloc());
    settled->format = AV_PIX_FMT_NV12;
    return av_hwframe_transfer_data(settled.get(), onDevice, 0) < 0 ? -1 : 0;
}

// NV12 copy of a planar 4:2:0 picture: the luma rows as they are, the chroma interleaved.
inline int toNv12(const AVFrame* in, AVFrame* out) {
    av_frame_unref(out);
    out->format = AV_PIX_FMT_NV12;
    out->width = in->width;
    out->height = in->height;
    if (av_frame_get_buffer(out, 0) < 0) {
        return -1;
    }
    for (int y = 0; y < in->height; ++y) {
        std::memcpy(out->data[0] + y * out->linesize[0], in->data[0] + y * in->linesize[0],
                    static_cast<size_t>(in->width));
    }
    for (int y = 0; y < (in->height + 1) / 2; ++y) {
        uint8_t* row = out->data[1] + y * out->linesize[1];
        for (int x = 0; x < (in->width + 1) / 2; ++x) {
            row[2 * x] = in->data[1][y * in->linesize[1] + x];
            row[2 * x + 1] = in->data[2][y * in->linesize[2] + x];
        }
    }
    out->pts = in->pts;
    return 0;
}

class UploadTransform : public platform::HwDecoderTransform {
public:
    explicit UploadTransform(AVBufferRef* device) : ownDevice_(device) {}
    ~UploadTransform() override {
        avcodec_free_context(&context_);
        av_buffer_unref(&frames_);
        av_buffer_unref(&ownDevice_);
        av_frame_free(&pending_);
        av_frame_free(&nv12_);
        av_packet_free(&packet_);
    }

    int setInputType(int32_t codecId) override {
        avcodec_free_context(&context_);
        const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
        if (codec == nullptr) {
            return platform::kHwFailed;
        }
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        pending_ = pending_ != nullptr ? pending_ : av_frame_alloc();
        nv12_ = nv12_ != nullptr ? nv12_ : av_frame_alloc();
        packet_ = packet_ != nullptr ? packet_ : av_packet_alloc();
        av_frame_unref(pending_);
        havePending_ = false;
        drainPending_ = false;
        ++inputTypeCount;
        return avcodec_open2(context_, codec, nullptr) == 0 ? platform::kHwOk : platform::kHwFailed;
    }
    int setLowLatency(bool) override { return platform::kHwOk; }
    int deviceAware() const override { return 1; }
    int setDeviceManager(platform::HwDeviceManager* manager) override {
        manager_ = manager;
        av_buffer_unref(&frames_);
        return platform::kHwOk;
    }
    int getOutputAvailableType(int32_t index, uint32_t* fourCC) override {
        if (index != 0) {
            return platform::kHwFailed;
        }
        *fourCC = platform::kHwFormatNV12;
        return platform::kHwOk;
    }
    int setOutputType(uint32_t fourCC) override {
        return fourCC == platform::kHwFormatNV12 ? platform::kHwOk : platform::kHwFailed;
    }
    int getOutputFrameSize(int32_t* width, int32_t* height) override {
        *width = context_ != nullptr ? context_->coded_width : 0;
        *height = context_ != nullptr ? context_->coded_height : 0;
        return platform::kHwOk;
    }
    int processInput(const uint8_t* data, int32_t size, int64_t pts) override {
        if (context_ == nullptr || av_new_packet(packet_, size) < 0) {
            return platform::kHwFailed;
        }
        std::memcpy(packet_->data, data, static_cast<size_t>(size));
        packet_->pts = pts;
        const int result = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        if (result == AVERROR(EAGAIN)) {
            return platform::kHwNotAccepting;
        }
        // A packet with parameter sets alone gives FFmpeg no picture ("no frame!"): as the
        // FFmpeg transform does, that is no failure.
        return result < 0 && result != AVERROR_INVALIDDATA ? platform::kHwFailed : platform::kHwOk;
    }
    int processOutput(AVFrame* picture) override {
        if (context_ == nullptr) {
            return platform::kHwNeedMoreInput;
        }
        if (!havePending_) {
            int result = avcodec_receive_frame(context_, pending_);
            if (result == AVERROR(EAGAIN) && drainPending_) {
                drainPending_ = avcodec_send_packet(context_, nullptr) == AVERROR(EAGAIN);
                result = avcodec_receive_frame(context_, pending_);
            }
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return platform::kHwNeedMoreInput;
            }
            if (result < 0) {
                return platform::kHwFailed;
            }
            havePending_ = true;
        }
        if (frames_ == nullptr || pending_->width != framesWidth_ ||
            pending_->height != framesHeight_) {
            // A new picture size is a new frames context: the caller sets the output again.
            const bool change = frames_ != nullptr || framesWidth_ != 0;
            if (makeFrames(pending_->width, pending_->height) != 0) {
                return platform::kHwFailed;
            }
            if (change) {
                return platform::kHwStreamChange;
            }
        }
        av_frame_unref(picture);
        if (stage(pending_) != 0 || av_hwframe_get_buffer(frames_, picture, 0) < 0 ||
            uploadAndWait(picture, nv12_) != 0) {
            av_frame_unref(picture);
            return platform::kHwFailed;
        }
        picture->pts = pending_->pts;
        av_frame_unref(pending_);
        havePending_ = false;
        return platform::kHwOk;
    }
    int flush() override {
        if (context_ != nullptr) {
            avcodec_flush_buffers(context_);
        }
        av_frame_unref(pending_);
        havePending_ = false;
        drainPending_ = false;
        return platform::kHwOk;
    }
    int drain() override {
        // The end goes in once the decoder has taken every packet (see processOutput).
        drainPending_ = context_ != nullptr;
        return platform::kHwOk;
    }
    int endStreaming() override { return flush(); }

    int inputTypeCount = 0;

private:
    // The NV12 copy to upload, in memory of our own that lives as long as the transform.
    int stage(const AVFrame* in) {
        Frame converted(av_frame_alloc());
        if (!converted || toNv12(in, converted.get()) != 0) {
            return -1;
        }
        const int width = in->width;
        const int height = in->height;
        staging_.resize(static_cast<size_t>(width) * (height + (height + 1) / 2));
        for (int y = 0; y < height; ++y) {
            std::memcpy(&staging_[static_cast<size_t>(y) * width],
                        converted->data[0] + y * converted->linesize[0], width);
        }
        uint8_t* chroma = &staging_[static_cast<size_t>(width) * height];
        for (int y = 0; y < (height + 1) / 2; ++y) {
            std::memcpy(chroma + static_cast<size_t>(y) * width,
                        converted->data[1] + y * converted->linesize[1], width);
        }
        av_frame_unref(nv12_);
        nv12_->format = AV_PIX_FMT_NV12;
        nv12_->width = width;
        nv12_->height = height;
        nv12_->data[0] = staging_.data();
        nv12_->data[1] = chroma;
        nv12_->linesize[0] = width;
        nv12_->linesize[1] = width;
        return 0;
    }
    AVBufferRef* device() const {
        return manager_ != nullptr && manager_->device() != nullptr ? manager_->device()
                                                                    : ownDevice_;
    }
    int makeFrames(int width, int height) {
        av_buffer_unref(&frames_);
        frames_ = av_hwframe_ctx_alloc(device());
        if (frames_ == nullptr) {
            return -1;
        }
        auto* frames = reinterpret_cast<AVHWFramesContext*>(frames_->data);
        frames->format = AV_PIX_FMT_VULKAN;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = width;
        frames->height = height;
        if (av_hwframe_ctx_init(frames_) < 0) {
            av_buffer_unref(&frames_);
            return -1;
        }
        framesWidth_ = width;
        framesHeight_ = height;
        return 0;
    }

    AVBufferRef* ownDevice_;
    platform::HwDeviceManager* manager_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVBufferRef* frames_ = nullptr;
    int framesWidth_ = 0;
    int framesHeight_ = 0;
    AVFrame* pending_ = nullptr;
    AVFrame* nv12_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool havePending_ = false;
    bool drainPending_ = false;
    std::vector<uint8_t> staging_;
};

inline int enumerateLavapipe(int32_t codecId, std::vector<platform::HwTransformClass>* classes) {
    if (codecId != AV_CODEC_ID_H264) {
        return 0;
    }
    AVBufferRef* device = openVulkan();
    if (device == nullptr) {
        return 0;
    }
    av_buffer_unref(&device);
    classes->push_back(platform::HwTransformClass{AV_HWDEVICE_TYPE_VULKAN, {}});
    return 1;
}

inline std::unique_ptr<platform::HwDecoderTransform> createLavapipe(
    const platform::HwTransformClass&) {
    AVBufferRef* device = openVulkan();
    if (device == nullptr) {
        return nullptr;
    }
    return std::make_unique<UploadTransform>(device);
}

constexpr platform::HwTransformBackend kLavapipeBackend = {enumerateLavapipe, createLavapipe};

// Installs the lavapipe back-end for a scope.
struct BackendScope {
    BackendScope() { platform::hwSetTransformBackend(&kLavapipeBackend); }
    ~BackendScope() { platform::hwSetTransformBackend(nullptr); }
    BackendScope(const BackendScope&) = delete;
    BackendScope& operator=(const BackendScope&) = delete;
};

}  // namespace hwfix
