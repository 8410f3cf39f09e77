/*
 * Decodes H.264 through a platform transform and hands the pictures on as device samples in NV12,
 * without copying them to system memory. Init creates the transform; SetD3DManager and then
 * SelectOutputFormat settle whether it works on a device and in which format, before packets go
 * in. ReceiveFrame wraps each decoded picture in a sample object owned by the queue slot.
 * EndOfStream starts a drain that ReceiveFrame reports once. Close undoes the setup and also runs
 * from the destructor.
 */
#include "player/codec/kxplayerdecodermft.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

#include "platform/hwdecode.h"
#include "platform/hwframe.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerhwsample.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

KXPlayerDecoderMFT::KXPlayerDecoderMFT() = default;

KXPlayerDecoderMFT::~KXPlayerDecoderMFT() {
    // Inside a destructor the virtual Flush that Close calls resolves to this class's own, which
    // is the one needed here.
    Close();
    av_frame_free(&m_output);
}

int KXPlayerDecoderMFT::Init(int codec, int width, int height) {
    if (codec != KX_PLAYER_CODEC_H264) {
        return -1;
    }
    m_width = width;
    m_height = height;
    m_codecId = AV_CODEC_ID_H264;
    std::vector<platform::HwTransformClass> classes;
    const int found = platform::hwEnumDecoderTransforms(m_codecId, &classes);
    if (found <= 0 || classes.empty()) {
        KXWLogPrint(kLogModule, 2, "KXPlayerDecoderMFT::Init MFTEnum hr:%d, MumMFTs:%d \n",
                    found < 0 ? found : 0, 0);
        return -1;
    }
    std::unique_ptr<platform::HwDecoderTransform> transform =
        platform::hwCreateDecoderTransform(classes.front());
    if (!transform) {
        KXWLogPrint(kLogModule, 2, "KXPlayerDecoderMFT::Init CoCreateInstance hr:%d \n", -1);
        return -1;
    }
    if (transform->setInputType(m_codecId) != platform::kHwOk) {
        KXWLogPrint(kLogModule, 2, "KXPlayerDecoderMFT::Init SetInputType failed \n");
        return -1;
    }
    // Pictures are wanted as soon as they are decoded; whether the transform can is its affair.
    transform->setLowLatency(true);
    // Stored last, so a transform that refused the input type is dropped here and never reaches
    // the other methods.
    m_transform = std::move(transform);
    return 0;
}

int KXPlayerDecoderMFT::Close() {
    // Makes a second Close harmless, as happens when the owner closes before destruction.
    if (!m_transform) {
        return 0;
    }
    if (m_frameQueue != nullptr) {
        // Queued slots may hold samples of device pictures, so they are cleared while the
        // transform and its device manager still exist.
        m_frameQueue->Clear();
    }
    Flush();
    m_transform->endStreaming();
    m_transform->setDeviceManager(nullptr);
    m_transform.reset();
    m_deviceManagerSet = 0;
    return 0;
}

int KXPlayerDecoderMFT::SetD3DManager(platform::HwDeviceManager* manager) {
    // Reset first, so a refused manager leaves the flag at 0 and SelectOutputFormat has nothing to
    // undo. Needs a successful Init, as there is no transform to ask before it.
    m_deviceManagerSet = 0;
    if (!m_transform || !m_transform->deviceAware() || manager == nullptr) {
        return -1;
    }
    if (m_transform->setDeviceManager(manager) != platform::kHwOk) {
        return -1;
    }
    m_deviceManagerSet = 1;
    return 0;
}

int32_t KXPlayerDecoderMFT::SelectOutputFormat(const int32_t* formats, int32_t count) {
    if (!m_transform) {
        return 0;
    }
    for (int32_t i = 0; formats != nullptr && i < count; ++i) {
        // Entries other than NV12 are passed over, and a match counts just when the transform
        // accepts it too. The caller gets its own value back.
        if (static_cast<uint32_t>(formats[i]) == platform::kHwFormatNV12 &&
            SetOutputType(platform::kHwFormatNV12) == 0) {
            return formats[i];
        }
    }
    // No common format was found, so the transform is detached from the device and its input type
    // set again for use without one. The result of 0 tells the caller that no format was selected.
    if (m_deviceManagerSet) {
        m_transform->setDeviceManager(nullptr);
        m_deviceManagerSet = 0;
        m_transform->setInputType(m_codecId);
    }
    return 0;
}

int KXPlayerDecoderMFT::SetOutputType(uint32_t subtype) {
    bool applied = false;
    uint32_t offered = 0;
    // Asks by index until the transform reports no further type. The caller must have made sure
    // that a transform exists, as SelectOutputFormat and ReceiveFrame both do.
    for (int32_t i = 0; m_transform->getOutputAvailableType(i, &offered) == platform::kHwOk; ++i) {
        if (offered == subtype) {
            applied = m_transform->setOutputType(offered) == platform::kHwOk;
            break;
        }
    }
    if (!applied) {
        return -1;
    }
    // Remembered so that ReceiveFrame can ask for the same format again after a change inside the
    // stream.
    m_outputSubtype = subtype;
    ++m_outputTypeCount;
    int32_t width = 0;
    int32_t height = 0;
    if (m_transform->getOutputFrameSize(&width, &height) != platform::kHwOk) {
        return -1;
    }
    m_frameWidth = width;
    m_frameHeight = height;
    return 0;
}

int KXPlayerDecoderMFT::Flush() {
    if (m_transform) {
        m_transform->flush();
    }
    return 0;
}

int KXPlayerDecoderMFT::EndOfStream() {
    m_drainState = KX_DECODER_DRAIN_ANNOUNCED;
    // Lets the transform give out the pictures it still holds; ReceiveFrame collects them until it
    // asks for more input.
    if (m_transform) {
        m_transform->drain();
    }
    return 0;
}

int KXPlayerDecoderMFT::SendPacket(const KXPlayerPacket* packet) {
    // Unlike the FFmpeg decoder, an empty packet is an error here rather than a silent success.
    if (!m_transform || packet == nullptr || packet->data == nullptr || packet->size <= 0) {
        return KX_DECODER_FAILED;
    }
    const int result = m_transform->processInput(packet->data, packet->size, packet->pts);
    if (result == platform::kHwNotAccepting) {
        // The packet was not taken: the owner has to call ReceiveFrame and then send the same
        // packet again.
        return KX_DECODER_AGAIN;
    }
    return result == platform::kHwOk ? KX_DECODER_OK : KX_DECODER_FAILED;
}

int KXPlayerDecoderMFT::ReceiveFrame() {
    KXPlayerFrameSlot* slot = m_frameQueue != nullptr ? m_frameQueue->Reserve(0) : nullptr;
    if (slot == nullptr || !m_transform) {
        return KX_DECODER_FAILED;
    }
    // Allocated on first use and kept for later calls; the destructor frees it.
    if (m_output == nullptr && (m_output = av_frame_alloc()) == nullptr) {
        return KX_DECODER_FAILED;
    }
    const int result = m_transform->processOutput(m_output);
    if (result == platform::kHwStreamChange) {
        // A new size or format inside the stream: the same decoder goes on with NV12 again.
        SetOutputType(m_outputSubtype);
        // No picture came with the change, so the slot stays uncommitted and the next call fetches
        // one in the new format.
        return KX_DECODER_OK;
    }
    if (result == platform::kHwNeedMoreInput) {
        // During a drain, a request for input means that nothing is left. The first one gives
        // KX_DECODER_DRAINED, and later ones KX_DECODER_OK because the state is then done.
        if (m_drainState == KX_DECODER_DRAIN_ANNOUNCED) {
            m_drainState = KX_DECODER_DRAIN_DONE;
            return KX_DECODER_DRAINED;
        }
        return KX_DECODER_OK;
    }
    if (result != platform::kHwOk) {
        return KX_DECODER_FAILED;
    }
    std::unique_ptr<platform::HwSample> sample(kx_mf_create_sample());
    if (!sample || sample->attachDeviceFrame(m_output) != 0) {
        av_frame_unref(m_output);
        return KX_DECODER_FAILED;
    }
    // The sample passes from the unique pointer to the object, and the slot holds the object from
    // here on.
    auto* object = new KXPlayerHwSampleObject(sample.release());
    // A reused slot may still refer to an earlier picture; overwriting the pointer without this
    // release would leak that reference.
    if (slot->object != nullptr) {
        slot->object->Release();
    }
    slot->kind = KX_PLAYER_SLOT_KIND_OBJECT;
    slot->object = object;
    slot->format = KX_PLAYER_PIXFMT_NV12;
    if (m_frameWidth <= 0 || m_frameHeight <= 0) {
        m_transform->getOutputFrameSize(&m_frameWidth, &m_frameHeight);
    }
    // The aligned height is that of the decoder's surface, the slot's size that given to Init.
    // With 1920x1080 from Init and a surface of 1920x1088, the slot gets height 1080 and
    // alignedHeight 1088; with 0x0 from Init both heights are 1088.
    slot->alignedHeight = m_frameHeight > 0 ? m_frameHeight : m_output->height;
    slot->width = m_width > 0 ? m_width : (m_frameWidth > 0 ? m_frameWidth : m_output->width);
    slot->height = m_height > 0 ? m_height : (m_frameHeight > 0 ? m_frameHeight : m_output->height);
    slot->pts = m_output->pts;
    // Comes after the last use of size and timestamp, since unreferencing resets these fields too.
    av_frame_unref(m_output);
    return KX_DECODER_FRAME;
}

int KXPlayerDecoderMFT::DumpFront(const char* file) {
    KXPlayerFrameSlot* slot = m_frameQueue != nullptr ? m_frameQueue->Front() : nullptr;
    if (slot == nullptr || file == nullptr) {
        return -1;
    }
    const auto* hardware = dynamic_cast<const KXPlayerHwSampleObject*>(slot->object);
    std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
    int result = -1;
    // The kind is tested as well as the object, because a slot may keep an object pointer that is
    // not its current content.
    if (slot->kind == KX_PLAYER_SLOT_KIND_OBJECT && hardware != nullptr &&
        hardware->Sample() != nullptr && picture &&
        hardware->Sample()->readBack(picture.get()) == 0) {
        FILE* out = std::fopen(file, "wb");
        if (out != nullptr) {
            result = 0;
            // The NV12 planes as the device holds them: luma rows, then interleaved chroma rows.
            const int rows[2] = {picture->height, (picture->height + 1) / 2};
            for (int plane = 0; plane < 2 && result == 0; ++plane) {
                for (int row = 0; row < rows[plane]; ++row) {
                    const uint8_t* line = picture->data[plane] +
                                          static_cast<ptrdiff_t>(row) * picture->linesize[plane];
                    if (std::fwrite(line, 1, static_cast<size_t>(picture->width), out) !=
                        static_cast<size_t>(picture->width)) {
                        result = -1;
                        break;
                    }
                }
            }
            // Buffered bytes may reach the disk just now, so a failed close also means an
            // incomplete dump.
            if (std::fclose(out) != 0) {
                result = -1;
            }
        }
    }
    // The slot is consumed even if the dump failed, so a picture that cannot be read does not
    // block the queue. The early return above leaves it in place.
    m_frameQueue->PopFront();
    return result;
}
