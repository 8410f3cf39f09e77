/*
 * Drives one libavcodec encoder for sound or pictures. OpenAudio and OpenVideo go through Open,
 * which first closes the previous encoder, and a failure closes again, so outside these calls a
 * non-null m_context means an opened encoder. SendFrame branches on the context's codec type:
 * sound is brought to the encoder's format, rate and channels with its time counted in samples,
 * and pictures are referenced or converted. ReceivePacket turns sound times back with m_clockRate,
 * which SendAudio stores. An encoder may hold frames back, so sends and packets need not pair up;
 * on -11 the caller has to receive before sending the same frame again.
 */
#include "player/codec/kxplayerencoderffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

#include "player/audio/kx_audio_samples.h"
#include "player/codec/kxplayercodec.h"
#include "player/engine/kxplayerframequeue.h"

namespace {

// av_frame_free also drops the frame's buffer references, so early returns leak neither the struct
// nor its samples.
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A full encoder is kept apart from a failure because the frame was not taken and can be sent
// again after a receive.
int mapSendResult(int result) {
    if (result >= 0) {
        return 0;
    }
    if (result == AVERROR_EOF) {
        return 2;
    }
    return result == AVERROR(EAGAIN) ? -11 : -1;
}

// A new 16-bit interleaved frame holding `samples` samples per channel of `channels` channels.
FramePtr newS16Frame(int samples, int channels, int rate) {
    FramePtr frame(av_frame_alloc());
    if (!frame || samples <= 0 || channels <= 0) {
        return nullptr;
    }
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = samples;
    frame->sample_rate = rate;
    av_channel_layout_default(&frame->ch_layout, channels);
    // The buffer is sized from the format, sample count and layout, so these must be set before
    // this call.
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    return frame;
}

// Brings 16-bit interleaved sound to the encoder's rate and channel count. Each channel is
// resampled on its own, then mono is spread to every channel and more channels than wanted are
// averaged (to mono) or cut. The result is sized from the converted sample count: a long frame
// or a higher rate gives more than the input had.
FramePtr convertS16(const int16_t* source, int samples, int inChannels, int inRate, int outRate,
                    int outChannels) {
    if (source == nullptr || samples <= 0 || inChannels <= 0 || inRate <= 0 || outRate <= 0 ||
        outChannels <= 0) {
        return nullptr;
    }
    // Rounds down, with a 64-bit product against overflow: 1,024 samples from 44,100 to 48,000 Hz
    // give 1,114.
    const int64_t outSamples64 = static_cast<int64_t>(samples) * outRate / inRate;
    // A very short frame can round to nothing, such as one sample from 48,000 to 16,000 Hz, and is
    // refused like one above 4,194,304 samples per channel.
    if (outSamples64 <= 0 || outSamples64 > (1 << 22)) {
        return nullptr;
    }
    const int outSamples = static_cast<int>(outSamples64);
    // Per input channel, at the output rate.
    std::unique_ptr<int16_t[]> plane(new int16_t[samples]);
    // Channels lie one after another here: channel c starts at c * outSamples, and the mixing loop
    // below indexes it the same way.
    std::unique_ptr<int16_t[]> resampled(new int16_t[static_cast<size_t>(outSamples) * inChannels]);
    for (int c = 0; c < inChannels; ++c) {
        for (int i = 0; i < samples; ++i) {
            plane[i] = source[static_cast<size_t>(i) * inChannels + c];
        }
        int16_t* out = resampled.get() + static_cast<size_t>(c) * outSamples;
        if (inRate == outRate) {
            // Equal rates make outSamples equal to samples, so the copy fills this channel's part
            // exactly.
            std::memcpy(out, plane.get(), sizeof(int16_t) * samples);
        } else if (audio_resample_linear(out, plane.get(), samples, inRate, outRate) !=
                   outSamples) {
            // The array starts uninitialised and the mixing loop reads outSamples values per
            // channel, so a different count can't be used.
            return nullptr;
        }
    }
    FramePtr frame = newS16Frame(outSamples, outChannels, outRate);
    if (!frame) {
        return nullptr;
    }
    int16_t* dst = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < outSamples; ++i) {
        for (int c = 0; c < outChannels; ++c) {
            int32_t value = 0;
            // The sum is kept in 32 bits because it can leave the 16-bit range: 30,000 + 30,000 =
            // 60,000, which the division brings back to 30,000.
            if (outChannels == 1 && inChannels > 1) {
                for (int k = 0; k < inChannels; ++k) {
                    value += resampled[static_cast<size_t>(k) * outSamples + i];
                }
                value /= inChannels;
            } else {
                // From mono, both stereo outputs read channel 0; from six channels to two,
                // channels 0 and 1 are kept; from two to three, the last one is repeated.
                const int k = std::min(c, inChannels - 1);
                value = resampled[static_cast<size_t>(k) * outSamples + i];
            }
            dst[static_cast<size_t>(i) * outChannels + c] = static_cast<int16_t>(value);
        }
    }
    return frame;
}

}  // namespace

KXPlayerEncoderFFMpeg::KXPlayerEncoderFFMpeg() = default;

KXPlayerEncoderFFMpeg::~KXPlayerEncoderFFMpeg() {
    Close();
}

// Can be called with nothing open, since freeing a null context does nothing. Clearing m_flags
// keeps an old end of stream from marking the next encoder as ended.
void KXPlayerEncoderFFMpeg::Close() {
    avcodec_free_context(&m_context);
    m_avCodec = nullptr;
    m_flags = 0;
}

// Leaves a context that is allocated but not yet opened; the caller fills in its settings and then
// calls avcodec_open2.
int KXPlayerEncoderFFMpeg::Open(int32_t codec) {
    Close();
    m_codec = codec;
    const int id = kx_player_codec_to_av(codec);
    m_avCodec = id != AV_CODEC_ID_NONE ? avcodec_find_encoder(static_cast<AVCodecID>(id)) : nullptr;
    if (m_avCodec == nullptr) {
        return -1;
    }
    m_context = avcodec_alloc_context3(m_avCodec);
    if (m_context == nullptr) {
        m_avCodec = nullptr;
        return -1;
    }
    m_context->opaque = this;
    return 0;
}

int KXPlayerEncoderFFMpeg::OpenAudio(int32_t codec, int32_t sampleRate, int32_t channels,
                                     int32_t bitRate) {
    // Bad arguments stop before Open, yet Close still runs, so a failed reopen does not leave the
    // earlier encoder in place.
    if (sampleRate <= 0 || channels <= 0 || Open(codec) != 0) {
        Close();
        return -1;
    }
    m_context->codec_type = AVMEDIA_TYPE_AUDIO;
    m_context->sample_fmt = codec == KX_PLAYER_CODEC_AAC ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    m_context->sample_rate = sampleRate;
    av_channel_layout_default(&m_context->ch_layout, channels);
    m_context->bit_rate = bitRate;
    // One tick is one sample, the unit in which SendAudio gives its times.
    m_context->time_base = AVRational{1, sampleRate};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    const int result = avcodec_open2(m_context, m_avCodec, &options);
    // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (result < 0) {
        Close();
        return -1;
    }
    return 0;
}

int KXPlayerEncoderFFMpeg::OpenVideo(int32_t codec, int32_t format, int32_t width, int32_t height) {
    const int pixelFormat = kx_player_pixfmt_to_av(format);
    // The picture format is checked before Open, so an unmapped one is refused without allocating
    // a context.
    if (width <= 0 || height <= 0 || pixelFormat < 0 || Open(codec) != 0) {
        Close();
        return -1;
    }
    m_context->codec_type = AVMEDIA_TYPE_VIDEO;
    m_context->width = width;
    m_context->height = height;
    m_context->time_base = AVRational{1, 25};
    m_context->framerate = AVRational{25, 1};
    m_context->gop_size = 25;
    m_context->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
    // Makes the encoder put the parameter sets in extradata, where GetExtraData finds them. It
    // must be set before avcodec_open2, which produces them.
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Packets carry one time each (pts = dts downstream): no picture may be reordered.
    m_context->has_b_frames = 0;
    m_context->max_b_frames = 0;
    m_context->refs = 1;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    const int result = avcodec_open2(m_context, m_avCodec, &options);
    av_dict_free(&options);
    if (result < 0) {
        Close();
        return -1;
    }
    return 0;
}

int32_t KXPlayerEncoderFFMpeg::GetSampleRate() const {
    return m_context != nullptr ? m_context->sample_rate : 0;
}

int32_t KXPlayerEncoderFFMpeg::GetChannels() const {
    return m_context != nullptr ? m_context->ch_layout.nb_channels : 0;
}

int KXPlayerEncoderFFMpeg::GetExtraData(uint8_t* buffer) {
    // Extradata above kExtraDataMax is refused whole rather than cut. The caller must provide that
    // much room, as no size is passed.
    if (m_context == nullptr || buffer == nullptr || m_context->extradata == nullptr ||
        m_context->extradata_size <= 0 || m_context->extradata_size > kExtraDataMax) {
        return -1;
    }
    std::memcpy(buffer, m_context->extradata, static_cast<size_t>(m_context->extradata_size));
    return m_context->extradata_size;
}

int KXPlayerEncoderFFMpeg::SetParams(const KXPlayerEncodeParams* params) {
    if (m_context == nullptr || params == nullptr) {
        return 0;
    }
    // The send methods read the rate, layout and size from the context as their conversion target,
    // so a change here also alters how the next frames are converted.
    if (m_context->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (params->sampleRate > 0) {
            m_context->sample_rate = params->sampleRate;
        }
        if (params->channels > 0) {
            // Releases whatever the old layout may own before the default one overwrites it.
            av_channel_layout_uninit(&m_context->ch_layout);
            av_channel_layout_default(&m_context->ch_layout, params->channels);
        }
    } else {
        if (params->width > 0) {
            m_context->width = params->width;
        }
        if (params->height > 0) {
            m_context->height = params->height;
        }
        if (params->gopSize > 0) {
            m_context->gop_size = params->gopSize;
        }
    }
    if (params->bitRate > 0) {
        m_context->bit_rate = params->bitRate;
    }
    return 0;
}

int KXPlayerEncoderFFMpeg::GetParams(KXPlayerEncodeParams* params) {
    if (m_context == nullptr || params == nullptr) {
        return -1;
    }
    if (m_context->codec_type == AVMEDIA_TYPE_AUDIO) {
        params->sampleRate = m_context->sample_rate;
        params->channels = m_context->ch_layout.nb_channels;
        params->bitRate = static_cast<int32_t>(m_context->bit_rate);
    } else {
        // Pictures report their size alone; the bit rate and GOP fields stay as the caller left
        // them.
        params->width = m_context->width;
        params->height = m_context->height;
    }
    return 0;
}

int KXPlayerEncoderFFMpeg::Flush() {
    if (m_context == nullptr) {
        return -1;
    }
    // libavcodec allows flushing an encoder only when it declares this capability. Without it the
    // call changes nothing and still answers 0.
    if (m_avCodec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) {
        avcodec_flush_buffers(m_context);
    }
    return 0;
}

int KXPlayerEncoderFFMpeg::SendEndOfStream() {
    if (m_context == nullptr) {
        return -1;
    }
    // A null frame starts draining: ReceivePacket then hands out the held packets until it answers
    // 2. A repeated null gets AVERROR_EOF, which ends up as -1 here.
    const int result = avcodec_send_frame(m_context, nullptr);
    m_flags |= 1;
    if (result >= 0) {
        return 0;
    }
    return result == AVERROR(EAGAIN) ? -11 : -1;
}

int KXPlayerEncoderFFMpeg::SendFrame(KXPlayerFrameSlot* slot) {
    if (m_context == nullptr || slot == nullptr || slot->frame == nullptr) {
        return -1;
    }
    return m_context->codec_type == AVMEDIA_TYPE_AUDIO ? SendAudio(slot) : SendVideo(slot);
}

int KXPlayerEncoderFFMpeg::SendAudio(KXPlayerFrameSlot* slot) {
    const AVFrame* source = slot->frame;
    // The slot's description wins over the frame's own fields, which serve as a fallback when the
    // slot has no positive value.
    const int rate = slot->sampleRate > 0 ? slot->sampleRate : source->sample_rate;
    const int channels = slot->channels > 0 ? slot->channels : source->ch_layout.nb_channels;
    const int samples = slot->samples > 0 ? slot->samples : source->nb_samples;
    if (rate <= 0 || channels <= 0 || samples <= 0 || source->data[0] == nullptr) {
        return -1;
    }
    // Declared outside the branch because data may point into it until convertS16 has copied the
    // samples.
    FramePtr s16;
    const int16_t* data = reinterpret_cast<const int16_t*>(source->data[0]);
    // Any other format is read as interleaved 16-bit samples.
    if (slot->format == KX_PLAYER_SAMPLEFMT_FLTP) {
        FramePtr planar(av_frame_alloc());
        s16.reset(av_frame_alloc());
        if (!planar || !s16 || av_frame_ref(planar.get(), source) < 0) {
            return -1;
        }
        // The reference shares the samples but has its own fields, so the slot's values can be
        // written without altering the queued frame.
        planar->format = AV_SAMPLE_FMT_FLTP;
        planar->nb_samples = samples;
        planar->sample_rate = rate;
        av_channel_layout_uninit(&planar->ch_layout);
        av_channel_layout_default(&planar->ch_layout, channels);
        if (kx_player_audio_convert(AV_SAMPLE_FMT_FLTP, planar.get(), AV_SAMPLE_FMT_S16,
                                    s16.get()) != 0) {
            return -1;
        }
        data = reinterpret_cast<const int16_t*>(s16->data[0]);
    }
    // Runs even when rate and channels already match, so the encoder gets a frame of its own
    // rather than the queue's buffer.
    FramePtr frame = convertS16(data, samples, channels, rate, m_context->sample_rate,
                                m_context->ch_layout.nb_channels);
    if (!frame) {
        return -1;
    }
    // Rate and channels are settled in 16 bits first; AAC then needs this last step to planar
    // float.
    if (m_context->sample_fmt != AV_SAMPLE_FMT_S16) {
        FramePtr converted(av_frame_alloc());
        if (!converted || kx_player_audio_convert(AV_SAMPLE_FMT_S16, frame.get(),
                                                  m_context->sample_fmt, converted.get()) != 0) {
            return -1;
        }
        frame = std::move(converted);
    }
    // Without a clock in the slot, times are taken as counted in samples at the source rate.
    m_clockRate = slot->clockRate > 0 ? slot->clockRate : rate;
    // Set last because the conversion may have replaced the frame. With a 90,000 clock and a
    // 48,000 Hz encoder, 180,000 becomes 96,000.
    frame->pts = av_rescale(slot->pts, m_context->sample_rate, m_clockRate);
    return mapSendResult(avcodec_send_frame(m_context, frame.get()));
}

int KXPlayerEncoderFFMpeg::SendVideo(KXPlayerFrameSlot* slot) {
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        return -1;
    }
    const AVFrame* source = slot->frame;
    // A picture that already matches is referenced, which shares its pixels instead of copying
    // them.
    if (source->format != m_context->pix_fmt || source->width != m_context->width ||
        source->height != m_context->height) {
        // Pictures of another layout or size are brought to the encoder's.
        frame->format = m_context->pix_fmt;
        frame->width = m_context->width;
        frame->height = m_context->height;
        if (kx_player_frame_convert(source, frame.get(), 1) != 0) {
            return -1;
        }
    } else if (av_frame_ref(frame.get(), source) < 0) {
        return -1;
    }
    // The picture types the decoder saw would force the encoder's own choice of key pictures.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // Both fields belong to the local frame, so the queued picture keeps its own type.
    frame->key_frame = 0;
    // Set for both paths and not rescaled; ReceivePacket leaves picture times unscaled as well.
    frame->pts = slot->pts;
    return mapSendResult(avcodec_send_frame(m_context, frame.get()));
}

int KXPlayerEncoderFFMpeg::ReceivePacket(KXPlayerEncodedPacket* packet) {
    if (m_context == nullptr || packet == nullptr) {
        return -1;
    }
    if (packet->packet == nullptr) {
        packet->packet = av_packet_alloc();
        if (packet->packet == nullptr) {
            return -1;
        }
    } else {
        // Drops the previous packet's bytes, so the caller must have finished with the old data
        // pointer. The record's other fields are written only on success and are to be read only
        // after a 0.
        av_packet_unref(packet->packet);
    }
    const int result = avcodec_receive_packet(m_context, packet->packet);
    if (result == AVERROR_EOF) {
        return 2;
    }
    // An encoder that wants more input and one that failed both answer -1, so the caller can't
    // tell them apart here.
    if (result < 0) {
        return -1;
    }
    AVPacket* p = packet->packet;
    packet->data = p->data;
    packet->size = p->size;
    packet->key = (p->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    // The decoding time stands in when there is no presentation time; with neither, the packet
    // gets 0.
    int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (m_context->codec_type == AVMEDIA_TYPE_AUDIO && pts != AV_NOPTS_VALUE && m_clockRate > 0) {
        // Reverses the scaling in SendAudio: 96,000 samples at 48,000 Hz are 180,000 on a 90,000
        // clock. It uses the clock of the last frame sent, also for packets from earlier frames,
        // so the clock should stay the same within a stream.
        pts = av_rescale(pts, m_clockRate, m_context->sample_rate);
    }
    packet->pts = pts != AV_NOPTS_VALUE ? pts : 0;
    return 0;
}
