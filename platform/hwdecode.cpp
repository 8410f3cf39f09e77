/*
 * Decodes compressed video on a GPU device through FFmpeg. The decode setting and the codec's own
 * device types decide what enumerateDevices tries to open, and a listed class is then made into a
 * transform with its own device reference. The transform builds its codec context at the first
 * processInput after the input and output types are set, and drops it when the codec or the device
 * manager changes. Packets enter through processInput and NV12 surfaces leave through
 * processOutput, while getFormat, called back by FFmpeg, records size changes and failures.
 * HwDeviceManager shares one device through handles, generations and a lock.
 */
#include "platform/hwdecode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "platform/hwframe.h"

namespace platform {

namespace {

// Kept per thread, so a failing start on one thread does not overwrite the reason another thread
// is about to read.
thread_local std::string t_lastError;

std::mutex g_settingLock;
std::string g_setting = "auto";

std::atomic<const HwTransformBackend*> g_backend{nullptr};

// Devices that did not open, with FFmpeg's reason. Every player start enumerates the devices,
// and a driver that is missing says so on the terminal at each attempt (hundreds of lines over
// a wall of cameras): a device that failed is not opened again in this run. The key holds the
// X display for the default device of the X11-bound types, which depends on it.
std::mutex g_failedLock;
std::map<std::string, std::string> g_failedDevices;

// Type 3 without a device under DISPLAY=:0 gives "3||:0", while the device /dev/dri/renderD128
// gives "3|/dev/dri/renderD128|" under any display. A changed DISPLAY therefore makes a new key,
// and the default device is tried again.
std::string deviceKey(int32_t type, const std::string& device) {
    const char* display = std::getenv("DISPLAY");
    return std::to_string(type) + "|" + device + "|" +
           (device.empty() && display != nullptr ? display : "");
}

bool knownFailure(const std::string& key, std::string* reason) {
    std::lock_guard<std::mutex> guard(g_failedLock);
    const auto it = g_failedDevices.find(key);
    if (it == g_failedDevices.end()) {
        return false;
    }
    *reason = it->second;
    return true;
}

void noteFailure(const std::string& key, const std::string& reason) {
    std::lock_guard<std::mutex> guard(g_failedLock);
    // emplace leaves an existing entry alone: when two threads fail on the same device at once,
    // the reason noted first stays.
    g_failedDevices.emplace(key, reason);
}

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

// What the setting allows: every type, one type with an optional device, or none.
struct SettingChoice {
    bool none = false;
    AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;  // NONE: any
    std::string device;
};

// Fills the choice from the text and returns false for a text it does not accept. The choice may
// be partly filled by then, so a caller must look at the result before using it.
bool parseSetting(const std::string& setting, SettingChoice* choice) {
    *choice = SettingChoice{};
    if (setting == "auto") {
        return true;
    }
    if (setting == "none") {
        choice->none = true;
        return true;
    }
    if (setting == "vdpau") {
        choice->type = AV_HWDEVICE_TYPE_VDPAU;
        return true;
    }
    if (setting == "vaapi" || setting.rfind("vaapi:", 0) == 0) {
        choice->type = AV_HWDEVICE_TYPE_VAAPI;
        // "vaapi:" is 6 characters long, so "vaapi:/dev/dri/renderD128" leaves
        // "/dev/dri/renderD128" as the device, and plain "vaapi" (5) leaves it empty for the
        // default one.
        if (setting.size() > 6) {
            choice->device = setting.substr(6);
        }
        // Exactly 6 characters means the colon is there but no device follows it, which is
        // refused.
        return setting.size() != 6;
    }
    return false;
}

// The parse result can be ignored: g_setting starts as "auto" and is replaced only by a text that
// hwSetDecodeSetting has already parsed.
SettingChoice currentChoice() {
    SettingChoice choice;
    parseSetting(hwDecodeSetting(), &choice);
    return choice;
}

// Opens devices the way the setting and the decoder allow; each class whose device opened is
// listed (and, when `keep` is set, the first device is kept open for the caller).
int enumerateDevices(int32_t codecId, std::vector<HwTransformClass>* classes, AVBufferRef** keep) {
    // A codec without a decoder is an error (-1), whereas a decoder without a usable device is an
    // ordinary 0 that sends the caller to software decoding.
    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (decoder == nullptr) {
        t_lastError = "no decoder for the codec";
        return -1;
    }
    const SettingChoice choice = currentChoice();
    if (choice.none) {
        t_lastError = "hardware decoding is switched off";
        return 0;
    }
    std::string failures;
    int found = 0;
    for (int32_t type : hwDecoderDeviceTypes(codecId)) {
        // With "auto" the type is NONE and every type passes; otherwise the others are skipped
        // without a note in the failure text.
        if (choice.type != AV_HWDEVICE_TYPE_NONE && choice.type != type) {
            continue;
        }
        const char* name = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(type));
        const std::string key = deviceKey(type, choice.device);
        std::string reason;
        // A remembered reason still goes into the text, so a later attempt explains itself as
        // fully as the first one did.
        if (knownFailure(key, &reason)) {
            failures +=
                std::string(failures.empty() ? "" : "; ") + (name ? name : "?") + ": " + reason;
            continue;
        }
        AVBufferRef* device = nullptr;
        const int result = av_hwdevice_ctx_create(
            &device, static_cast<AVHWDeviceType>(type),
            choice.device.empty() ? nullptr : choice.device.c_str(), nullptr, 0);
        if (result < 0) {
            noteFailure(key, errorText(result));
            failures += std::string(failures.empty() ? "" : "; ") + (name ? name : "?") + ": " +
                        errorText(result);
            continue;
        }
        if (classes != nullptr) {
            classes->push_back(HwTransformClass{type, choice.device});
        }
        // The first device opened passes to the caller, who must unref it. The later ones, and all
        // of them when nothing is to be kept, were opened just to prove that they work and are
        // released here.
        if (keep != nullptr && *keep == nullptr) {
            *keep = device;
        } else {
            av_buffer_unref(&device);
        }
        ++found;
    }
    // Failures are reported only when nothing opened. If VDPAU fails but VAAPI opens, the count is
    // 1 and the VDPAU reason is dropped.
    if (found == 0) {
        t_lastError = failures.empty() ? "no device: the decoder offers no device type here"
                                       : "device open failed: " + failures;
    }
    return found;
}

// The decoder transform over FFmpeg's hardware decoding.
class FfmpegDecoderTransform : public HwDecoderTransform {
public:
    // Takes over the caller's device reference without adding one; the destructor releases it.
    FfmpegDecoderTransform(AVHWDeviceType type, AVBufferRef* device)
        : type_(type), ownDevice_(device) {}
    ~FfmpegDecoderTransform() override {
        closeContext();
        av_buffer_unref(&ownDevice_);
        av_packet_free(&packet_);
    }

    // Looks for the first configuration of the decoder that works through a device context of this
    // transform's type, and remembers its pixel format for getFormat to pick out later. Closing
    // the context makes the next processInput open one for the new codec.
    int setInputType(int32_t codecId) override {
        const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
        if (codec == nullptr) {
            return kHwFailed;
        }
        hwFormat_ = AV_PIX_FMT_NONE;
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
            if (config == nullptr) {
                break;
            }
            if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 &&
                config->device_type == type_) {
                hwFormat_ = config->pix_fmt;
                break;
            }
        }
        if (hwFormat_ == AV_PIX_FMT_NONE) {
            return kHwFailed;
        }
        closeContext();
        codec_ = codec;
        return kHwOk;
    }

    // The flag is read when openContext builds a context, so it has to be set before the first
    // packet to act on that context.
    int setLowLatency(bool on) override {
        lowLatency_ = on;
        return kHwOk;
    }

    int deviceAware() const override { return 1; }

    // The manager is not owned: it must outlive its use here or be taken back with null. Its
    // device must be of the type the transform was made for, because hwFormat_ was chosen for that
    // type; a manager without a device reports NONE and is refused too.
    int setDeviceManager(HwDeviceManager* manager) override {
        if (manager != nullptr && manager->deviceType() != type_) {
            return kHwFailed;
        }
        manager_ = manager;
        // The pictures must be made on the new device: decoding starts again.
        closeContext();
        return kHwOk;
    }

    int getOutputAvailableType(int32_t index, uint32_t* fourCC) override {
        if (fourCC == nullptr || index < 0) {
            return kHwFailed;
        }
        // Decoding devices of 8-bit H.264 give NV12 surfaces; the device's own list says whether
        // it has them.
        AVHWFramesConstraints* constraints = av_hwdevice_get_hwframe_constraints(device(), nullptr);
        // FFmpeg gives null when the device cannot report its limits. NV12 is then assumed, and
        // getFormat makes the final check once the stream is known.
        bool nv12 = constraints == nullptr;
        if (constraints != nullptr && constraints->valid_sw_formats != nullptr) {
            for (const AVPixelFormat* f = constraints->valid_sw_formats; *f != AV_PIX_FMT_NONE;
                 ++f) {
                nv12 = nv12 || *f == AV_PIX_FMT_NV12;
            }
        }
        av_hwframe_constraints_free(&constraints);
        // NV12 is the single format offered, so index 0 is the whole list and index 1 already lies
        // past its end.
        if (!nv12 || index > 0) {
            return kHwFailed;
        }
        *fourCC = kHwFormatNV12;
        return kHwOk;
    }

    // Needed before any input: openContext refuses to run while outputFourCC_ is 0.
    int setOutputType(uint32_t fourCC) override {
        if (fourCC != kHwFormatNV12) {
            return kHwFailed;
        }
        outputFourCC_ = fourCC;
        return kHwOk;
    }

    // The size comes from the surface pool that getFormat set up, so it can exceed the visible
    // picture: 1080 lines are commonly coded as 1088.
    int getOutputFrameSize(int32_t* width, int32_t* height) override {
        if (outputFourCC_ == 0) {
            return kHwFailed;
        }
        *width = codedWidth_;
        *height = codedHeight_;
        return kHwOk;
    }

    // Copies the data into a packet of its own, so the caller's buffer is free again on return.
    // After kHwNotAccepting that copy is gone: the caller takes pictures with processOutput and
    // then passes the same data again.
    int processInput(const uint8_t* data, int32_t size, int64_t pts) override {
        if (openContext() != 0 || data == nullptr || size <= 0) {
            return kHwFailed;
        }
        av_packet_unref(packet_);
        // av_new_packet also adds the zeroed padding that FFmpeg's bitstream readers need behind
        // the data.
        if (av_new_packet(packet_, size) < 0) {
            return kHwFailed;
        }
        std::memcpy(packet_->data, data, static_cast<size_t>(size));
        packet_->pts = pts;
        const int result = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        if (result == AVERROR(EAGAIN)) {
            return kHwNotAccepting;
        }
        // FFmpeg answers a packet that holds parameter sets alone with "no frame" (invalid
        // data); a decoder transform takes such packets, so that is no failure.
        return result < 0 && result != AVERROR_INVALIDDATA ? kHwFailed : kHwOk;
    }

    // Reports a noted stream change first, then a failed format choice, and only then asks FFmpeg
    // for a picture. The change flag is cleared as it is reported, so the next call goes on to the
    // pictures.
    int processOutput(AVFrame* picture) override {
        if (context_ == nullptr || picture == nullptr) {
            return kHwNeedMoreInput;
        }
        if (streamChanged_) {
            streamChanged_ = false;
            return kHwStreamChange;
        }
        if (failed_) {
            return kHwFailed;
        }
        av_frame_unref(picture);
        int result = avcodec_receive_frame(context_, picture);
        if (result == AVERROR(EAGAIN) && drainPending_) {
            // Every packet is taken now: the end can go in without dropping one.
            drainPending_ = avcodec_send_packet(context_, nullptr) == AVERROR(EAGAIN);
            result = avcodec_receive_frame(context_, picture);
        }
        // Both "wants more input" and "fully drained" become kHwNeedMoreInput, so a caller that
        // drains stops at that result.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return kHwNeedMoreInput;
        }
        // A picture without a frames context lies in ordinary memory. HwSample could not attach
        // it, so it counts as a failure.
        if (result < 0 || picture->hw_frames_ctx == nullptr) {
            av_frame_unref(picture);
            return kHwFailed;
        }
        return kHwOk;
    }

    // Drops the packets and pictures held but keeps the context and its device open. It also ends
    // the drained state, in which FFmpeg accepts no further packets.
    int flush() override {
        if (context_ != nullptr) {
            avcodec_flush_buffers(context_);
        }
        drainPending_ = false;
        return kHwOk;
    }

    int drain() override {
        if (context_ == nullptr) {
            return kHwOk;
        }
        // An end given while FFmpeg still holds a packet in its filter drops that packet: it
        // goes in once a receive asks for more input.
        drainPending_ = true;
        return kHwOk;
    }

    int endStreaming() override { return flush(); }

private:
    // A shared manager's device goes before the transform's own, which stays open as the fallback
    // for when the manager is taken back.
    AVBufferRef* device() const { return manager_ != nullptr ? manager_->device() : ownDevice_; }

    // Does nothing when a context is open, so processInput can call it for every packet. On
    // failure no context is left behind, and the next packet tries again.
    int openContext() {
        if (context_ != nullptr) {
            return 0;
        }
        if (codec_ == nullptr || device() == nullptr || outputFourCC_ == 0) {
            return -1;
        }
        if (packet_ == nullptr && (packet_ = av_packet_alloc()) == nullptr) {
            return -1;
        }
        context_ = avcodec_alloc_context3(codec_);
        if (context_ == nullptr) {
            return -1;
        }
        // getFormat is a static callback and finds its transform through this pointer.
        context_->opaque = this;
        context_->get_format = &FfmpegDecoderTransform::getFormat;
        // The context holds its own reference. A resetDevice on the manager does not pull the
        // device away from it; decoding moves to the new one after setDeviceManager is called
        // again.
        context_->hw_device_ctx = av_buffer_ref(device());
        // With one thread FFmpeg adds no frame-threading delay, and getFormat runs inside the
        // transform's own calls, so the members it writes need no lock.
        context_->thread_count = 1;
        if (lowLatency_) {
            context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        }
        if (context_->hw_device_ctx == nullptr || avcodec_open2(context_, codec_, nullptr) < 0) {
            closeContext();
            return -1;
        }
        formatCalls_ = 0;
        failed_ = false;
        return 0;
    }

    // Freeing also sets context_ to null, which is what makes openContext build a new one. Flags
    // that belonged to the old context go with it.
    void closeContext() {
        avcodec_free_context(&context_);
        streamChanged_ = false;
        drainPending_ = false;
    }

    // FFmpeg asks at the start and again at every change of the stream's size or format: the
    // device's format on NV12 surfaces, or failure when the device has no NV12 for it.
    static AVPixelFormat getFormat(AVCodecContext* context, const AVPixelFormat* formats) {
        auto* self = static_cast<FfmpegDecoderTransform*>(context->opaque);
        for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f != self->hwFormat_) {
                continue;
            }
            AVBufferRef* frames = nullptr;
            // Fills in a frames context with the size and surface format this stream needs. It is
            // still uninitialised here, so the surface format can be checked before any surfaces
            // are allocated.
            if (avcodec_get_hw_frames_parameters(context, context->hw_device_ctx, *f, &frames) <
                0) {
                break;
            }
            auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
            if (framesContext->sw_format != AV_PIX_FMT_NV12 || av_hwframe_ctx_init(frames) < 0) {
                av_buffer_unref(&frames);
                break;
            }
            // The old pool reference is released first. The context then owns the new one, so it
            // is not unreferenced here, and framesContext stays valid for the lines below.
            av_buffer_unref(&context->hw_frames_ctx);
            context->hw_frames_ctx = frames;
            self->codedWidth_ = framesContext->width;
            self->codedHeight_ = framesContext->height;
            // The first call after opening only sets the format up (0 becomes 1). From the second
            // on, the stream has changed and processOutput must say so.
            if (self->formatCalls_++ > 0) {
                self->streamChanged_ = true;
            }
            return *f;
        }
        // Reached when the device format is not offered or its surfaces cannot be set up. NONE
        // makes FFmpeg give up on the picture, and the flag makes processOutput report failure
        // until a new context is opened.
        self->failed_ = true;
        return AV_PIX_FMT_NONE;
    }

    AVHWDeviceType type_;
    AVBufferRef* ownDevice_;
    // Not owned; null while the transform uses its own device.
    HwDeviceManager* manager_ = nullptr;
    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPixelFormat hwFormat_ = AV_PIX_FMT_NONE;
    // 0 until setOutputType has accepted a format.
    uint32_t outputFourCC_ = 0;
    int32_t codedWidth_ = 0;
    int32_t codedHeight_ = 0;
    int formatCalls_ = 0;
    bool streamChanged_ = false;
    bool failed_ = false;
    bool lowLatency_ = false;
    bool drainPending_ = false;
};

int ffmpegEnumerate(int32_t codecId, std::vector<HwTransformClass>* classes) {
    return enumerateDevices(codecId, classes, nullptr);
}

// Opens the device anew, since enumeration kept none. The transform takes over the reference.
std::unique_ptr<HwDecoderTransform> ffmpegCreate(const HwTransformClass& cls) {
    AVBufferRef* device = nullptr;
    const int result =
        av_hwdevice_ctx_create(&device, static_cast<AVHWDeviceType>(cls.deviceType),
                               cls.device.empty() ? nullptr : cls.device.c_str(), nullptr, 0);
    if (result < 0) {
        t_lastError = "device open failed: " + errorText(result);
        return nullptr;
    }
    return std::make_unique<FfmpegDecoderTransform>(static_cast<AVHWDeviceType>(cls.deviceType),
                                                    device);
}

constexpr HwTransformBackend kFfmpegBackend = {ffmpegEnumerate, ffmpegCreate};

// The pointer is stored, not the table, so a replacement must stay alive while it is set.
const HwTransformBackend& backend() {
    const HwTransformBackend* replaced = g_backend.load();
    return replaced != nullptr ? *replaced : kFfmpegBackend;
}

}  // namespace

HwDeviceManager::HwDeviceManager(AVBufferRef* device)
    : device_(device != nullptr ? av_buffer_ref(device) : nullptr) {}

HwDeviceManager::~HwDeviceManager() {
    av_buffer_unref(&device_);
}

// Takes the new reference before letting go of the old one, so a failure leaves the manager
// unchanged. It does not wait for deviceLock_: whoever holds that lock has a device reference of
// its own.
int HwDeviceManager::resetDevice(AVBufferRef* device) {
    std::lock_guard<std::mutex> guard(stateLock_);
    AVBufferRef* replacement = device != nullptr ? av_buffer_ref(device) : nullptr;
    if (device != nullptr && replacement == nullptr) {
        return -1;
    }
    av_buffer_unref(&device_);
    device_ = replacement;
    // Makes earlier handles stale. Handle 1 opened at generation 0 tests as kHwNewDevice once this
    // is 1, while handle 2 opened afterwards tests as kHwOk.
    ++generation_;
    return 0;
}

int HwDeviceManager::openDeviceHandle() {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Numbers only go up, so a closed handle is not mistaken for a newer one.
    const int handle = nextHandle_++;
    handles_.emplace_back(handle, generation_);
    return handle;
}

int HwDeviceManager::testDevice(int handle) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    for (const auto& entry : handles_) {
        if (entry.first == handle) {
            return entry.second == generation_ ? kHwOk : kHwNewDevice;
        }
    }
    return kHwFailed;
}

// Tests the handle first, then waits for the device without holding stateLock_. unlockDevice needs
// stateLock_ for its own test, so waiting with it held would block the very call that frees the
// device.
int HwDeviceManager::lockDevice(int handle, bool block, AVBufferRef** device) {
    const int state = testDevice(handle);
    if (state != kHwOk || device == nullptr) {
        return state == kHwOk ? kHwFailed : state;
    }
    if (block) {
        deviceLock_.lock();
    } else if (!deviceLock_.try_lock()) {
        return kHwFailed;
    }
    // A display on a machine without a decoding device still locks the manager: the device
    // handed out is null then.
    std::lock_guard<std::mutex> guard(stateLock_);
    *device = device_ != nullptr ? av_buffer_ref(device_) : nullptr;
    return kHwOk;
}

// A stale handle may still unlock, because the device can be replaced while it is locked. A closed
// handle is refused, so unlock before closing, and on the thread that locked, as the mutex
// requires.
int HwDeviceManager::unlockDevice(int handle) {
    if (testDevice(handle) == kHwFailed) {
        return kHwFailed;
    }
    deviceLock_.unlock();
    return kHwOk;
}

int HwDeviceManager::closeDeviceHandle(int handle) {
    std::lock_guard<std::mutex> guard(stateLock_);
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
        if (it->first == handle) {
            handles_.erase(it);
            return kHwOk;
        }
    }
    return kHwFailed;
}

int32_t HwDeviceManager::deviceType() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (device_ == nullptr) {
        return AV_HWDEVICE_TYPE_NONE;
    }
    return reinterpret_cast<const AVHWDeviceContext*>(device_->data)->type;
}

// Checks the text before storing it, so a refused one leaves the earlier setting in force. The new
// setting counts from the next enumeration; open transforms keep their device.
int hwSetDecodeSetting(const char* setting) {
    SettingChoice choice;
    if (setting == nullptr || !parseSetting(setting, &choice)) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_settingLock);
    g_setting = setting;
    return 0;
}

std::string hwDecodeSetting() {
    std::lock_guard<std::mutex> guard(g_settingLock);
    return g_setting;
}

// An unknown codec gives an empty list. The order matters: enumerateDevices tries the types in it
// and keeps the first that opens.
std::vector<int32_t> hwDecoderDeviceTypes(int32_t codecId) {
    std::vector<int32_t> types;
    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    for (int i = 0; decoder != nullptr; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
        if (config == nullptr) {
            break;
        }
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0) {
            types.push_back(config->device_type);
        }
    }
    return types;
}

int hwEnumDecoderTransforms(int32_t codecId, std::vector<HwTransformClass>* classes) {
    // Cleared first, so that a reason left by an earlier call is not taken for this one's.
    t_lastError.clear();
    return backend().enumerate(codecId, classes);
}

std::unique_ptr<HwDecoderTransform> hwCreateDecoderTransform(const HwTransformClass& cls) {
    t_lastError.clear();
    return backend().create(cls);
}

std::string hwLastDecodeError() {
    return t_lastError;
}

// Returns the previous table, null for FFmpeg's own, so a test can put it back afterwards.
const HwTransformBackend* hwSetTransformBackend(const HwTransformBackend* backend) {
    return g_backend.exchange(backend);
}

// Goes straight to FFmpeg, past any replaced back-end. The caller owns the reference; null means
// that nothing opened.
AVBufferRef* hwOpenDecodeDevice(int32_t codecId) {
    AVBufferRef* device = nullptr;
    enumerateDevices(codecId, nullptr, &device);
    return device;
}

// Really opens the devices to find out, so a call can be slow; the one kept is released again at
// once.
bool hwDecodeAvailable(int32_t codecId) {
    AVBufferRef* device = hwOpenDecodeDevice(codecId);
    const bool available = device != nullptr;
    av_buffer_unref(&device);
    return available;
}

}  // namespace platform
