/*
 * Turns compressed packets into frame queue slots and copies or saves queued pictures on request.
 * The base class keeps the run state, the drain state and two borrowed queues; the FFmpeg decoder
 * fills slots through libavcodec, while the dummy yields no frames and can write its packets to a
 * file. With FFmpeg, Open must succeed and a frame queue must be set before ReceiveFrame can
 * deliver. EndOfStream marks the drain as announced and ReceiveFrame later moves it to done.
 * Pictures from a queue are referenced or read back inside the queue's callback, and converted or
 * written after it.
 */
#include "player/codec/kxplayerdecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/store/kxwfile.h"
#include "util/base/kxwlog.h"
#include "util/container/mbuffer.h"
#include "platform/filesystem.h"
#include "platform/hwframe.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerhwsample.h"

namespace {

constexpr int kLogModule = 5;

struct DecoderName {
    int32_t codec;
    const char* name;
};

// GetDecoderName looks here before it asks libavcodec. Three AAC codes share one decoder name, and
// a codec absent from the table still works when kx_player_codec_to_av maps it to an id that
// libavcodec can decode.
constexpr DecoderName kDecoderNames[] = {
    {KX_PLAYER_CODEC_H264, "h264"},      {KX_PLAYER_CODEC_H265, "hevc"},
    {KX_PLAYER_CODEC_MJPEG, "mjpeg"},    {KX_PLAYER_CODEC_AAC, "aac"},
    {KX_PLAYER_CODEC_AAC_1, "aac"},      {KX_PLAYER_CODEC_AAC_2, "aac"},
    {KX_PLAYER_CODEC_G711A, "pcm_alaw"}, {KX_PLAYER_CODEC_G711U, "pcm_mulaw"},
    {KX_PLAYER_CODEC_G722, "g722"},      {KX_PLAYER_CODEC_G726, "g726"},
    {KX_PLAYER_CODEC_G726LE, "g726le"},  {KX_PLAYER_CODEC_ADPCM_IMA_WAV, "adpcm_ima_wav"},
    {KX_PLAYER_CODEC_MP2, "mp2"},
};

// Audio defaults applied before the caller's values: a G.711 stream arrives without a format
// record from most devices.
struct AudioDefaults {
    int32_t codec;
    int32_t channels;
    int32_t bitRate;
    int32_t sampleRate;
};

constexpr AudioDefaults kAudioDefaults[] = {
    {KX_PLAYER_CODEC_G711A, 1, 16, 8000},
    {KX_PLAYER_CODEC_G711U, 1, 16, 16000},
};

// Drops the frame together with its buffer references, so the early returns in the conversion
// paths need no cleanup of their own.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Planar 4:2:0 when the decoder offers it; otherwise the decoder's own software format (4:2:2,
// 4:4:4, 10 and 12 bits...), which the displays convert. Refusing those would leave the stream
// without a single picture.
AVPixelFormat pickPlanarFormat(AVCodecContext*, const AVPixelFormat* offered) {
    // Holds the first software format while the loop goes on, since a planar 4:2:0 entry may come
    // later. Offered VAAPI, YUV422P, YUV420P, it remembers YUV422P but returns YUV420P; without
    // the last entry it returns YUV422P.
    AVPixelFormat software = AV_PIX_FMT_NONE;
    for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == AV_PIX_FMT_YUV420P || *format == AV_PIX_FMT_YUVJ420P) {
            return *format;
        }
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
        if (software == AV_PIX_FMT_NONE && descriptor != nullptr &&
            (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) {
            software = *format;
        }
    }
    // Still AV_PIX_FMT_NONE when the list held hardware formats alone, which libavcodec takes as a
    // refusal of the stream.
    return software;
}

int mapDecodeError(int error) {
    // From a send this means that frames must be taken out first, from a receive that more input
    // is needed. Neither is a failure, so the caller can go on with the same context.
    if (error == AVERROR(EAGAIN)) {
        return KX_DECODER_AGAIN;
    }
    if (error == AVERROR_EXTERNAL) {
        return KX_DECODER_UNSUPPORTED;
    }
    // AVERROR_EOF lands here too: a packet sent after the end has gone in fails until Flush.
    // ReceiveFrame handles its own end of stream before it calls this function.
    return KX_DECODER_FAILED;
}

// NV12 to full-range planar 4:2:0, keeping the source's strides.
bool nv12ToYuvj420(const AVFrame* source, AVFrame* target) {
    // Rounded up so that an odd last luma row keeps its chroma: 1080 rows give 540, 1081 give 541.
    const int chromaRows = (source->height + 1) / 2;
    target->format = AV_PIX_FMT_YUVJ420P;
    target->width = source->width;
    target->height = source->height;
    // Both chroma planes take the stride of the interleaved plane, about twice what one of them
    // needs. A 1920x1080 source with strides of 1920 gets planes of 1920 by 1080, 540 and 540
    // rows.
    const int lineSizes[3] = {source->linesize[0], source->linesize[1], source->linesize[1]};
    const int rows[3] = {source->height, chromaRows, chromaRows};
    for (int i = 0; i < 3; ++i) {
        target->buf[i] = av_buffer_allocz(static_cast<size_t>(lineSizes[i]) * rows[i] +
                                          AV_INPUT_BUFFER_PADDING_SIZE);
        if (target->buf[i] == nullptr) {
            // Buffers made so far already belong to target, so the caller frees them along with
            // the frame, here and on the later failures.
            return false;
        }
        target->data[i] = target->buf[i]->data;
        target->linesize[i] = lineSizes[i];
    }
    SwsContext* sws =
        sws_getContext(source->width, source->height, AV_PIX_FMT_NV12, source->width,
                       source->height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        return false;
    }
    // The result is the number of rows written, so zero and negative values both count as failure.
    const int converted = sws_scale(sws, source->data, source->linesize, 0, source->height,
                                    target->data, target->linesize);
    sws_freeContext(sws);
    return converted > 0;
}

}  // namespace

// ---- base ------------------------------------------------------------------------------------

int KXPlayerDecoder::Start() {
    // The run state is a record for the owner to read through RunState; the base methods neither
    // check it nor refuse a transition.
    m_runState = KX_DECODER_STATE_RUNNING;
    return 0;
}

int KXPlayerDecoder::Stop() {
    m_runState = KX_DECODER_STATE_STOPPED;
    return 0;
}

int KXPlayerDecoder::Pause() {
    m_runState = KX_DECODER_STATE_PAUSED;
    return 0;
}

int KXPlayerDecoder::Resume() {
    m_runState = KX_DECODER_STATE_RUNNING;
    return 0;
}

int KXPlayerDecoder::Flush() {
    // Drops the packets still waiting in the queue. The queue is optional, and without one there
    // is nothing to do.
    if (m_packetQueue != nullptr) {
        MBUFFERReset(0, m_packetQueue);
    }
    return 0;
}

int KXPlayerDecoder::EndOfStream() {
    // Just the announcement: the move to done is left to the ReceiveFrame of the derived decoder.
    m_drainState = KX_DECODER_DRAIN_ANNOUNCED;
    return 0;
}

int KXPlayerDecoder::NeedsReopen(int, int, int, int) {
    // Zero means that the open decoder can go on with the new parameters; a decoder that depends
    // on them overrides this.
    return 0;
}

int KXPlayerDecoder::SendPacket(const KXPlayerPacket*) {
    return 0;
}

int KXPlayerDecoder::ReceiveFrame() {
    return 0;
}

int KXPlayerDecoder::SetPacketQueue(MBUFFER* queue) {
    // Borrowed, like the frame queue below: the destructor frees neither, so both must outlive
    // their use here or be replaced first.
    m_packetQueue = queue;
    return 0;
}

int KXPlayerDecoder::SetFrameQueue(KXPlayerFrameQueue* queue) {
    m_frameQueue = queue;
    return 0;
}

int KXPlayerDecoder::ConvertPicture(KXPlayerFrameSlot* record, int keepSize) {
    if (m_frameQueue == nullptr || record == nullptr || record->frame == nullptr) {
        return -1;
    }
    // The display thread pops and releases the held slot while the engine's thread asks for
    // it: a reference is taken under the queue's lock and converted after it.
    FramePtr picture(av_frame_alloc());
    if (!picture) {
        return -1;
    }
    // A stand-alone slot that carries just the kind and the new reference out of the callback. Its
    // frame belongs to picture, so held must not be used beyond this method.
    KXPlayerFrameSlot held{};
    const int taken = m_frameQueue->WithOldestHeld([&](const KXPlayerFrameSlot* slot) {
        if (slot == nullptr) {
            return -1;
        }
        held.kind = slot->kind;
        // A slot of another kind has no AVFrame to reference. It still succeeds, and
        // ConvertSlotPicture then passes the kind on to the record without touching its picture.
        if (slot->kind != KX_PLAYER_SLOT_KIND_FRAME) {
            return 0;
        }
        if (slot->frame == nullptr || av_frame_ref(picture.get(), slot->frame) < 0) {
            return -1;
        }
        held.frame = picture.get();
        return 0;
    });
    // The slot itself may be gone by now, but the reference keeps its pixel buffers alive through
    // the conversion.
    return taken != 0 ? -1 : ConvertSlotPicture(&held, record, keepSize);
}

int KXPlayerDecoder::ConvertToJPG(const char* path) {
    return ConvertHeldToJPG(m_frameQueue, path);
}

int KXPlayerDecoder::ConvertHeldToJPG(KXPlayerFrameQueue* queue, const char* path) {
    if (queue == nullptr || path == nullptr) {
        return -1;
    }
    FramePtr picture(av_frame_alloc());
    if (!picture) {
        return -1;
    }
    // For a hardware slot the read-back runs inside the callback, while the slot is still held.
    // Encoding and writing the file follow after it, on a picture of our own.
    const int taken = queue->WithOldestHeld(
        [&](const KXPlayerFrameSlot* slot) { return TakeSlotPicture(slot, picture.get()); });
    return taken != 0 ? -1 : WritePictureJPG(picture.get(), path);
}

int KXPlayerDecoder::ConvertSlotPicture(const KXPlayerFrameSlot* slot, KXPlayerFrameSlot* record,
                                        int keepSize) {
    if (slot == nullptr || record == nullptr || record->frame == nullptr) {
        return -1;
    }
    // Set before the kind is tested, so the caller can tell a converted picture from a slot that
    // merely reported its kind.
    record->kind = slot->kind;
    if (slot->kind != KX_PLAYER_SLOT_KIND_FRAME) {
        return 0;
    }
    if (slot->frame == nullptr) {
        return -1;
    }
    // A format of -1 asks for the source's own. The record then holds the format found, so a
    // caller who reuses it gets that same format next time unless it sets -1 again.
    if (record->format == -1) {
        record->frame->format = slot->frame->format;
        record->format = kx_player_pixfmt_from_av(slot->frame->format);
    } else {
        // Here the caller names the format, and one with no FFmpeg counterpart is refused before
        // the conversion starts.
        record->frame->format = kx_player_pixfmt_to_av(record->format);
        if (record->frame->format == -1) {
            return -1;
        }
    }
    if (kx_player_frame_convert(slot->frame, record->frame, keepSize) != 0) {
        return -1;
    }
    // Read back from the converted frame rather than from the slot, as the conversion decides the
    // final size and stride.
    record->width = record->frame->width;
    record->height = record->frame->height;
    record->stride = record->frame->linesize[0];
    return 0;
}

int KXPlayerDecoder::ConvertSlotToJPG(const KXPlayerFrameSlot* slot, const char* path) {
    if (slot == nullptr || path == nullptr) {
        return -1;
    }
    FramePtr picture(av_frame_alloc());
    if (!picture || TakeSlotPicture(slot, picture.get()) != 0) {
        return -1;
    }
    return WritePictureJPG(picture.get(), path);
}

int KXPlayerDecoder::TakeSlotPicture(const KXPlayerFrameSlot* slot, AVFrame* picture) {
    if (slot == nullptr) {
        return -1;
    }
    if (slot->kind == KX_PLAYER_SLOT_KIND_OBJECT) {
        // The cast gives null both for an empty slot and for an object of another class, so one
        // test covers the two.
        const auto* hardware = dynamic_cast<const KXPlayerHwSampleObject*>(slot->object);
        if (hardware == nullptr || hardware->Sample() == nullptr) {
            KXWLogPrint(kLogModule, 2,
                        "KXPlayerDecoder::ConvertToJPG failed, pAVFrame->pSample is NULL");
            return -1;
        }
        if (hardware->Sample()->readBack(picture) != 0) {
            return -1;
        }
        // The device picture may be padded to whole blocks. With a read-back of 1920x1088 and a
        // slot height of 1080, the picture is cut to 1080 rows; a slot size of zero keeps the size
        // that was read back.
        picture->width = slot->width > 0 ? slot->width : picture->width;
        picture->height = slot->height > 0 ? slot->height : picture->height;
        return 0;
    }
    // Shares the pixel buffers instead of copying them, so the picture stays valid when the slot
    // is released or reused.
    return slot->frame == nullptr || av_frame_ref(picture, slot->frame) < 0 ? -1 : 0;
}

int KXPlayerDecoder::WritePictureJPG(AVFrame* picture, const char* path) {
    FramePtr converted(av_frame_alloc());
    if (!converted) {
        return -1;
    }
    // Points either at the caller's picture or at converted, which lives until the end of this
    // method; neither is owned through this pointer.
    const AVFrame* toEncode = picture;
    if (picture->format == AV_PIX_FMT_NV12) {
        if (!nv12ToYuvj420(picture, converted.get())) {
            return -1;
        }
        toEncode = converted.get();
    }
    // Any other layout or range is brought to a JPEG's full range by the encoder's own step.

    uint8_t* data = nullptr;
    int length = 0;
    if (kx_player_frame_encode_jpeg(toEncode, &data, &length) != 0) {
        return -1;
    }
    // The picture lands in the album folder, which lists whatever is there: a process killed
    // halfway must leave no half picture behind, nor spoil one that was there.
    const bool written = platform::replaceFile(path, data, static_cast<size_t>(length), 0644);
    // The encoder's buffer is ours once it has succeeded, and it is released whether or not the
    // file could be written.
    std::free(data);
    return written ? 0 : -1;
}

// ---- FFmpeg ----------------------------------------------------------------------------------

KXPlayerDecoderFFMpeg::KXPlayerDecoderFFMpeg() {
    // This level is global to libavutil, so it silences lesser messages from every FFmpeg user in
    // the process.
    av_log_set_level(AV_LOG_FATAL);
    m_packet = av_packet_alloc();
}

KXPlayerDecoderFFMpeg::~KXPlayerDecoderFFMpeg() {
    // Both calls accept a null pointer, so a decoder that was never opened is destroyed the same
    // way.
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
}

const char* KXPlayerDecoderFFMpeg::GetDecoderName(int32_t codec) {
    for (const DecoderName& entry : kDecoderNames) {
        if (entry.codec == codec) {
            return entry.name;
        }
    }
    // Codecs outside the table go by FFmpeg id, and the name of libavcodec's default decoder for
    // it is returned. The string is static in both cases, so the caller must not free it.
    const AVCodecID id = static_cast<AVCodecID>(kx_player_codec_to_av(codec));
    const AVCodec* decoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    return decoder != nullptr ? decoder->name : nullptr;
}

int KXPlayerDecoderFFMpeg::Open(int32_t codec, const uint8_t* config, int32_t length, int32_t width,
                                int32_t height, int32_t sampleRate, int32_t channels,
                                int32_t bitRate, int32_t blockAlign, int32_t bitsPerCodedSample) {
    // The old context goes first, so no failure below can leave the previous stream's decoder in
    // place.
    avcodec_free_context(&m_context);
    const AVCodecID id = static_cast<AVCodecID>(kx_player_codec_to_av(codec));
    const char* name = GetDecoderName(codec);
    if (name == nullptr || m_packet == nullptr) {
        return -1;
    }
    m_codec = avcodec_find_decoder_by_name(name);
    if (m_codec == nullptr) {
        return -1;
    }
    m_context = avcodec_alloc_context3(m_codec);
    if (m_context == nullptr) {
        return -1;
    }
    m_context->opaque = this;
    m_context->codec_id = id;
    if (m_codec->type == AVMEDIA_TYPE_VIDEO) {
        if (config != nullptr && length > 0) {
            // FFmpeg's bit readers may look a little past the end of the block.
            m_context->extradata = static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (m_context->extradata == nullptr) {
                avcodec_free_context(&m_context);
                return -1;
            }
            std::memcpy(m_context->extradata, config, static_cast<size_t>(length));
            m_context->extradata_size = length;
        }
        if (width > 0 && height > 0) {
            m_context->width = width;
            m_context->height = height;
        }
        m_context->get_format = pickPlanarFormat;
    } else {
        // The table gives starting values and positive arguments override them. G.711 A-law with
        // sampleRate and channels of 0 opens as 8000 Hz mono; with channels of 2 it opens as 8000
        // Hz stereo. A codec outside the table and without a channel count leaves the layout to
        // the decoder.
        int32_t defaultChannels = 0;
        for (const AudioDefaults& defaults : kAudioDefaults) {
            if (defaults.codec == codec) {
                defaultChannels = defaults.channels;
                m_context->bit_rate = defaults.bitRate;
                m_context->sample_rate = defaults.sampleRate;
            }
        }
        if (sampleRate > 0) {
            m_context->sample_rate = sampleRate;
        }
        const int32_t channelCount = channels > 0 ? channels : defaultChannels;
        if (channelCount > 0) {
            av_channel_layout_uninit(&m_context->ch_layout);
            av_channel_layout_default(&m_context->ch_layout, channelCount);
        }
        if (bitRate > 0) {
            m_context->bit_rate = bitRate;
        }
        if (blockAlign > 0) {
            m_context->block_align = blockAlign;
        }
        // The G.726 decoders cannot start without this, since the width of a code, 2 to 5 bits, is
        // not written in the stream.
        if (bitsPerCodedSample > 0) {
            m_context->bits_per_coded_sample = bitsPerCodedSample;
        }
        m_context->codec_type = AVMEDIA_TYPE_AUDIO;
    }
    AVDictionary* options = nullptr;
    if (m_threads > 0) {
        av_dict_set_int(&options, "threads", m_threads, 0);
    } else {
        av_dict_set(&options, "threads", "auto", 0);
    }
    // Takes out the options it recognises and leaves the rest in the dictionary, which therefore
    // has to be freed on success and failure alike.
    const int result = avcodec_open2(m_context, m_codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        avcodec_free_context(&m_context);
        return -1;
    }
    // A new context knows nothing of an earlier end of stream; leaving the state at done would
    // make ReceiveFrame return before asking it for a frame.
    m_drainState = KX_DECODER_DRAIN_NORMAL;
    m_endWaiting = false;
    return 0;
}

int KXPlayerDecoderFFMpeg::Flush() {
    if (m_context != nullptr) {
        avcodec_flush_buffers(m_context);
    }
    // A flushed decoder takes a new stream, so an earlier end of stream no longer holds.
    m_drainState = KX_DECODER_DRAIN_NORMAL;
    m_endWaiting = false;
    return 0;
}

int KXPlayerDecoderFFMpeg::EndOfStream() {
    // Announced even without a context, though -1 then tells the caller that no drain will follow.
    m_drainState = KX_DECODER_DRAIN_ANNOUNCED;
    if (m_context == nullptr) {
        return -1;
    }
    // The end goes in once the decoder asks for input: a packet it took while it still had a
    // frame to hand out waits inside it, and an end given now would throw that packet away.
    m_endWaiting = true;
    return 0;
}

int KXPlayerDecoderFFMpeg::NeedsReopen(int codec, int sampleRate, int channels, int bitRate) {
    // Video goes on in the same context, so just audio parameters are compared.
    if (m_context == nullptr || m_context->codec_type != AVMEDIA_TYPE_AUDIO) {
        return 0;
    }
    // One difference is enough: a decoder open at 44100 Hz stereo answers 1 when asked about 48000
    // Hz stereo. The values are compared as given, so a zero for "unknown" also counts as a
    // difference from a known one.
    return kx_player_codec_to_av(codec) != m_context->codec_id ||
                   sampleRate != m_context->sample_rate ||
                   channels != m_context->ch_layout.nb_channels || bitRate != m_context->bit_rate
               ? 1
               : 0;
}

int KXPlayerDecoderFFMpeg::SendPacket(const KXPlayerPacket* packet) {
    if (m_context == nullptr || m_packet == nullptr) {
        return KX_DECODER_FAILED;
    }
    // An empty packet is skipped as success. FFmpeg would take one as the end of the stream, which
    // must come through EndOfStream instead.
    if (packet == nullptr || packet->data == nullptr || packet->size <= 0) {
        return KX_DECODER_OK;
    }
    // The packet is not reference-counted, so FFmpeg copies the bytes it keeps.
    m_packet->data = const_cast<uint8_t*>(packet->data);
    m_packet->size = packet->size;
    m_packet->pts = packet->pts;
    const int result = avcodec_send_packet(m_context, m_packet);
    // The bytes belong to the caller, so the reused packet must not keep pointing at them after
    // the call.
    m_packet->data = nullptr;
    m_packet->size = 0;
    return result < 0 ? mapDecodeError(result) : KX_DECODER_OK;
}

int KXPlayerDecoderFFMpeg::ReceiveFrame() {
    if (m_context == nullptr) {
        return KX_DECODER_FAILED;
    }
    if (m_drainState == KX_DECODER_DRAIN_DONE) {
        // The end was reported once; there is nothing more until a flush.
        return KX_DECODER_OK;
    }
    // The frame is decoded straight into the reserved slot. Nothing here commits it, so a return
    // other than KX_DECODER_FRAME leaves nothing for the owner to publish.
    KXPlayerFrameSlot* slot = m_frameQueue != nullptr ? m_frameQueue->Reserve(0) : nullptr;
    if (slot == nullptr || slot->frame == nullptr) {
        return KX_DECODER_FAILED;
    }
    AVFrame* frame = slot->frame;
    int result = avcodec_receive_frame(m_context, frame);
    // EAGAIN shows that the decoder has handed out what it had, so the end can go in now. The null
    // packet starts the drain, and the second receive fetches the first delayed frame in this same
    // call.
    if (result == AVERROR(EAGAIN) && m_endWaiting) {
        const int sent = avcodec_send_packet(m_context, nullptr);
        // Kept waiting just when the decoder refused the end for now, so a later call tries again.
        // Once it is accepted, further calls go straight to the remaining frames.
        m_endWaiting = sent == AVERROR(EAGAIN);
        if (sent < 0) {
            return mapDecodeError(sent);
        }
        result = avcodec_receive_frame(m_context, frame);
    }
    // The drain in steps: announced, end sent, delayed frames one per call, then
    // KX_DECODER_DRAINED once. Calls after that return KX_DECODER_OK from the test at the top.
    if (result == AVERROR_EOF) {
        m_drainState = KX_DECODER_DRAIN_DONE;
        return KX_DECODER_DRAINED;
    }
    if (result < 0) {
        return mapDecodeError(result);
    }
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    // Taken before the audio conversion, which replaces the contents of the frame.
    slot->pts = frame->pts;
    if (m_context->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Saved first because resetting the layout below clears the count.
        const int channels = frame->ch_layout.nb_channels;
        if (frame->format != AV_SAMPLE_FMT_S16) {
            FramePtr converted(av_frame_alloc());
            if (!converted) {
                return KX_DECODER_FAILED;
            }
            // A stream may give a channel count without an order. The default layout for that
            // count gives the conversion a definite one to work with.
            av_channel_layout_uninit(&frame->ch_layout);
            av_channel_layout_default(&frame->ch_layout, channels);
            if (kx_player_audio_convert(frame->format, frame, AV_SAMPLE_FMT_S16, converted.get()) !=
                0) {
                return KX_DECODER_FAILED;
            }
            // The old samples must be released before the move, which overwrites the frame's
            // fields without freeing what they refer to.
            av_frame_unref(frame);
            av_frame_move_ref(frame, converted.get());
        }
        // The exact byte count of the samples, without alignment padding: 1024 stereo samples give
        // 2 * 2 * 1024 = 4096.
        frame->linesize[0] = 2 * channels * frame->nb_samples;
        slot->sampleRate = frame->sample_rate;
        slot->channels = channels;
        slot->bitsPerSample = 16;
        slot->samples = frame->nb_samples;
        slot->format = KX_PLAYER_SAMPLEFMT_S16;
    } else {
        slot->width = frame->width;
        slot->height = frame->height;
        slot->stride = frame->linesize[0];
        // A picture still on a device is read back as NV12, so it counts as NV12 here.
        const bool nv12 = frame->format == AV_PIX_FMT_NV12 || frame->hw_frames_ctx != nullptr;
        slot->format = nv12 ? KX_PLAYER_PIXFMT_NV12 : KX_PLAYER_PIXFMT_YUV420P;
    }
    return KX_DECODER_FRAME;
}

// ---- pass-through ----------------------------------------------------------------------------

KXPlayerDecoderDummy::~KXPlayerDecoderDummy() {
    closeFile();
}

void KXPlayerDecoderDummy::closeFile() {
    // Also reached with no file open, since the destructor and SetDumpPath call it
    // unconditionally.
    KXWFileDelete(&m_file);
}

int KXPlayerDecoderDummy::SetDumpFlags(int32_t flags) {
    m_dumpFlags = flags;
    return 0;
}

int KXPlayerDecoderDummy::SetDumpPath(const char* path) {
    // The terminator has to fit as well, so the longest path accepted is 511 characters.
    if (path == nullptr || std::strlen(path) >= sizeof(m_dumpPath)) {
        return -1;
    }
    // The path is kept even if the open below fails, because Flush opens the file again from it.
    std::memcpy(m_dumpPath, path, std::strlen(path) + 1);
    closeFile();
    m_file = KXWFileNew(m_dumpPath, "w", KXW_FILE_KIND_STREAM);
    return m_file != nullptr ? 0 : -1;
}

int KXPlayerDecoderDummy::Stop() {
    // Bit 0 switches the dump on. The path survives the stop, so a later Flush opens the file
    // again.
    if ((m_dumpFlags & 1) != 0) {
        closeFile();
    }
    return KXPlayerDecoder::Stop();
}

int KXPlayerDecoderDummy::Flush() {
    KXPlayerDecoder::Flush();
    if ((m_dumpFlags & 1) != 0) {
        // Packets sent after a flush go to a newly opened file, so they do not simply follow those
        // from before the jump.
        closeFile();
        if (m_dumpPath[0] != '\0') {
            m_file = KXWFileNew(m_dumpPath, "w", KXW_FILE_KIND_STREAM);
        }
    }
    return 0;
}

int KXPlayerDecoderDummy::EndOfStream() {
    m_drainState = KX_DECODER_DRAIN_ANNOUNCED;
    return 0;
}

int KXPlayerDecoderDummy::SendPacket(const KXPlayerPacket* packet) {
    // Both the flag and an open file are needed. The result of the write is not passed on, so a
    // failed dump does not disturb the engine.
    if ((m_dumpFlags & 1) != 0 && m_file != nullptr && packet != nullptr &&
        packet->data != nullptr && packet->size > 0) {
        KXWFileWrite(packet->data, packet->size, m_file);
    }
    return 0;
}

int KXPlayerDecoderDummy::ReceiveFrame() {
    // With no frames to hand out, the drain ends at the first call after the announcement. The
    // return value stays 0, so the owner sees the end through DrainState rather than
    // KX_DECODER_DRAINED.
    if (m_drainState == KX_DECODER_DRAIN_ANNOUNCED) {
        m_drainState = KX_DECODER_DRAIN_DONE;
    }
    return 0;
}
