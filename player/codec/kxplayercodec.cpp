/*
 * Joins the engine to FFmpeg: maps codec and format numbers, converts, scales and stacks pictures,
 * reshapes audio frames, and reads and writes JPEG files and a transport stream of still pictures.
 * Pixel conversion and scaling go through scalePicture, which sets up a new scaler for each call;
 * the file functions at the end are built from the frame functions before them. Apart from
 * constant tables the functions share no state, so what they work on comes in through their
 * arguments. Conversions return 0 on success and a negative number on failure.
 */
#include "player/codec/kxplayercodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/filesystem.h"
#include "util/store/kxwdir.h"
#include "util/store/kxwfile.h"

namespace {

struct CodecEntry {
    int32_t codec;
    AVCodecID av;
};

// Engine codec -> FFmpeg codec. 220 (WAV-headed frames) and 221 (MP3 as the MP3 demultiplexer
// announces it) have no FFmpeg codec of their own.
constexpr CodecEntry kCodecTable[] = {
    {KX_PLAYER_CODEC_H264, AV_CODEC_ID_H264},
    {KX_PLAYER_CODEC_H265, AV_CODEC_ID_HEVC},
    {KX_PLAYER_CODEC_MJPEG, AV_CODEC_ID_MJPEG},
    {KX_PLAYER_CODEC_AAC, AV_CODEC_ID_AAC},
    {KX_PLAYER_CODEC_AAC_1, AV_CODEC_ID_AAC},
    {KX_PLAYER_CODEC_AAC_2, AV_CODEC_ID_AAC},
    {KX_PLAYER_CODEC_G711A, AV_CODEC_ID_PCM_ALAW},
    {KX_PLAYER_CODEC_G711U, AV_CODEC_ID_PCM_MULAW},
    {KX_PLAYER_CODEC_PCM_S8, AV_CODEC_ID_PCM_S8},
    {KX_PLAYER_CODEC_PCM_U8, AV_CODEC_ID_PCM_U8},
    {KX_PLAYER_CODEC_PCM_S16LE, AV_CODEC_ID_PCM_S16LE},
    {KX_PLAYER_CODEC_PCM_S16BE, AV_CODEC_ID_PCM_S16BE},
    {KX_PLAYER_CODEC_PCM_S24LE, AV_CODEC_ID_PCM_S24LE},
    {KX_PLAYER_CODEC_PCM_S24BE, AV_CODEC_ID_PCM_S24BE},
    {KX_PLAYER_CODEC_PCM_S32LE, AV_CODEC_ID_PCM_S32LE},
    {KX_PLAYER_CODEC_PCM_S32BE, AV_CODEC_ID_PCM_S32BE},
    {KX_PLAYER_CODEC_G722, AV_CODEC_ID_ADPCM_G722},
    {KX_PLAYER_CODEC_G726, AV_CODEC_ID_ADPCM_G726},
    {KX_PLAYER_CODEC_G726LE, AV_CODEC_ID_ADPCM_G726LE},
    {KX_PLAYER_CODEC_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_IMA_WAV},
    {KX_PLAYER_CODEC_MP2, AV_CODEC_ID_MP2},
    {KX_PLAYER_CODEC_WAV_FRAMES, AV_CODEC_ID_NONE},
    {KX_PLAYER_CODEC_MP3, AV_CODEC_ID_NONE},
};

struct FormatEntry {
    int32_t engine;
    int av;
};

// Searched in order both ways: the first YUV420P row answers "10 -> YUV420P", the second lets
// full-range pictures read as the same engine format.
constexpr FormatEntry kPixelFormatTable[] = {
    {KX_PLAYER_PIXFMT_YUV420P, AV_PIX_FMT_YUV420P},
    {KX_PLAYER_PIXFMT_YUV420P, AV_PIX_FMT_YUVJ420P},
    {KX_PLAYER_PIXFMT_NV12, AV_PIX_FMT_NV12},
    {KX_PLAYER_PIXFMT_ARGB, AV_PIX_FMT_ARGB},
    {KX_PLAYER_PIXFMT_RGB24, AV_PIX_FMT_RGB24},
    {KX_PLAYER_PIXFMT_RGB565LE, AV_PIX_FMT_RGB565LE},
};

constexpr FormatEntry kSampleFormatTable[] = {
    {KX_PLAYER_SAMPLEFMT_S16, AV_SAMPLE_FMT_S16},
    {KX_PLAYER_SAMPLEFMT_FLTP, AV_SAMPLE_FMT_FLTP},
};

template <size_t N>
int toAv(const FormatEntry (&table)[N], int32_t engine) {
    for (const FormatEntry& entry : table) {
        // -1 means no format on both sides, so it is not allowed to match a row.
        if (entry.engine == engine && engine != -1) {
            return entry.av;
        }
    }
    return -1;
}

template <size_t N>
int fromAv(const FormatEntry (&table)[N], int av) {
    for (const FormatEntry& entry : table) {
        if (entry.av == av && av != -1) {
            return entry.engine;
        }
    }
    return -1;
}

struct FrameDeleter {
    // av_frame_free clears the pointer it is given, which here is only the parameter's copy; it
    // also drops the frame's references to its buffers.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Rows of tightly packed planes, in the layout the stacking relies on. Chroma of odd sizes
// rounds up, as the scaler writes it.
struct PlaneLayout {
    // Bytes in one row of each plane; a plane that the format does not have keeps zero here and in
    // rows.
    int lineSize[3];
    int rows[3];
};

// Works out packed plane sizes. A 5x3 picture in YUV420P gets rows of 5, 3 and 3 bytes and plane
// heights of 3, 2 and 2. False means that the format has no layout here, and the layout is then
// all zero.
bool layoutFor(int format, int width, int height, PlaneLayout* layout) {
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    *layout = {};
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            *layout = {{width, halfWidth, halfWidth}, {height, halfHeight, halfHeight}};
            return true;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            *layout = {{width, halfWidth, halfWidth}, {height, height, height}};
            return true;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            *layout = {{width, width, width}, {height, height, height}};
            return true;
        case AV_PIX_FMT_YUV440P:
        case AV_PIX_FMT_YUVJ440P:
            *layout = {{width, width, width}, {height, halfHeight, halfHeight}};
            return true;
        // Chroma has a quarter of the width, rounded up: 5 pixels need 2 samples.
        case AV_PIX_FMT_YUV411P:
        case AV_PIX_FMT_YUVJ411P:
            *layout = {{width, (width + 3) / 4, (width + 3) / 4}, {height, height, height}};
            return true;
        case AV_PIX_FMT_RGB24:
            *layout = {{3 * width, 0, 0}, {height, 0, 0}};
            return true;
        // U and V lie side by side in the second plane, so a row 5 pixels wide has 3 pairs, or 6
        // bytes.
        case AV_PIX_FMT_NV12:
            *layout = {{width, 2 * halfWidth, 0}, {height, halfHeight, 0}};
            return true;
        case AV_PIX_FMT_ARGB:
        case AV_PIX_FMT_RGBA:
            *layout = {{4 * width, 0, 0}, {height, 0, 0}};
            return true;
        case AV_PIX_FMT_RGB565LE:
            *layout = {{2 * width, 0, 0}, {height, 0, 0}};
            return true;
        case AV_PIX_FMT_GBRP:
            *layout = {{width, width, width}, {height, height, height}};
            return true;
        default:
            return false;
    }
}

// Drops the pixel buffers but leaves format, size and the other fields, which av_frame_unref would
// reset; kx_player_frame_convert needs the target's format and size to survive.
void releasePlanes(AVFrame* frame) {
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        av_buffer_unref(&frame->buf[i]);
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
}

// Gives the frame fresh packed planes for its format and size. The scaler's vector code may
// touch a little past a row, so each plane carries FFmpeg's padding.
bool allocatePlanes(AVFrame* frame, const PlaneLayout& layout) {
    // The buffer slots are overwritten without a release, so the frame must hold no planes when it
    // comes in.
    for (int i = 0; i < 3; ++i) {
        if (layout.rows[i] == 0) {
            continue;
        }
        const size_t size = static_cast<size_t>(layout.lineSize[i]) * layout.rows[i];
        frame->buf[i] = av_buffer_allocz(size + AV_INPUT_BUFFER_PADDING_SIZE);
        if (frame->buf[i] == nullptr) {
            releasePlanes(frame);
            return false;
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = layout.lineSize[i];
    }
    return true;
}

bool scaleInto(const AVFrame* s, AVFrame* d, int flags) {
    return kx_player_frame_scale_into(s, d->width, d->height, d->format, d->data, d->linesize,
                                      flags) == 0;
}

bool rgbFormat(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

bool isS16Interleaved(const AVFrame* frame) {
    return frame != nullptr && frame->format == AV_SAMPLE_FMT_S16 &&
           frame->ch_layout.nb_channels > 0 && frame->data[0] != nullptr;
}

}  // namespace

// Gives the full-range twin of a planar YCbCr format, and the same twin for a format that is one
// already. Formats without a twin, such as NV12 and RGB, give -1.
int kx_player_full_range_format(int format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUVJ420P;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUVJ422P;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUVJ444P;
        case AV_PIX_FMT_YUV411P:
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUVJ411P;
        case AV_PIX_FMT_YUV440P:
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUVJ440P;
        default:
            return -1;
    }
}

int kx_player_picture_full_range(int format, int colorRange) {
    const int fullFormat = kx_player_full_range_format(format);
    // Either sign is enough: YUVJ420P is full range whatever its flag, and YUV420P is when flagged
    // AVCOL_RANGE_JPEG. The first test keeps the answer -1 from matching a format of -1.
    return (fullFormat >= 0 && fullFormat == format) || colorRange == AVCOL_RANGE_JPEG ? 1 : 0;
}

namespace {

// kx_player_picture_scale with the source's YCbCr matrix (FFmpeg AVColorSpace), which a
// conversion to RGB takes; swscale's default is BT.601.
int scalePicture(int sourceWidth, int sourceHeight, int sourceFormat, int sourceFullRange,
                 int sourceColorspace, const uint8_t* const* sourcePlanes, const int* sourceStrides,
                 int width, int height, int format, uint8_t* const* planes, const int* strides,
                 int flags) {
    const AVPixelFormat from = static_cast<AVPixelFormat>(sourceFormat);
    const AVPixelFormat to = static_cast<AVPixelFormat>(format);
    // An unsupported format gives -1 and other failures give -2, so a caller can tell the two
    // apart.
    if (sws_isSupportedInput(from) == 0 || sws_isSupportedOutput(to) == 0) {
        return -1;
    }
    SwsContext* sws = sws_alloc_context();
    if (sws == nullptr) {
        return -2;
    }
    // swscale takes the range from the JPEG formats by itself; a studio-format picture flagged
    // full range (H.265 and high-depth streams are) must be said so before the scaler is set
    // up, or it would lose its blacks and whites. The JPEG formats add their own range to this.
    av_opt_set_int(sws, "srcw", sourceWidth, 0);
    // Sizes, formats and ranges go in as options because sws_init_context builds its tables from
    // them.
    av_opt_set_int(sws, "srch", sourceHeight, 0);
    av_opt_set_int(sws, "src_format", from, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", to, 0);
    av_opt_set_int(sws, "sws_flags", flags, 0);
    av_opt_set_int(sws, "src_range", sourceFullRange != 0 && !rgbFormat(from) ? 1 : 0, 0);
    av_opt_set_int(sws, "dst_range", 0, 0);
    int result = -2;
    if (sws_init_context(sws, nullptr, nullptr) >= 0) {
        if (!rgbFormat(from) && rgbFormat(to)) {
            int* inverse = nullptr;
            int* table = nullptr;
            int sourceRange = 0, range = 0, brightness = 0, contrast = 0, saturation = 0;
            // The current settings are read first so that only the source matrix is replaced and
            // the range, brightness, contrast and saturation go back unchanged.
            sws_getColorspaceDetails(sws, &inverse, &sourceRange, &table, &range, &brightness,
                                     &contrast, &saturation);
            sws_setColorspaceDetails(sws, sws_getCoefficients(sourceColorspace), sourceRange, table,
                                     range, brightness, contrast, saturation);
        }
        // sws_scale returns the number of rows written, so zero counts as a failure too.
        if (sws_scale(sws, sourcePlanes, sourceStrides, 0, sourceHeight, planes, strides) > 0) {
            result = 0;
        }
    }
    sws_freeContext(sws);
    return result;
}

}  // namespace

int kx_player_picture_scale(int sourceWidth, int sourceHeight, int sourceFormat,
                            int sourceFullRange, const uint8_t* const* sourcePlanes,
                            const int* sourceStrides, int width, int height, int format,
                            uint8_t* const* planes, const int* strides, int flags) {
    return scalePicture(sourceWidth, sourceHeight, sourceFormat, sourceFullRange,
                        AVCOL_SPC_UNSPECIFIED, sourcePlanes, sourceStrides, width, height, format,
                        planes, strides, flags);
}

// Takes range and matrix from the frame itself. The caller provides planes and strides large
// enough for the target size; nothing is allocated for them here.
int kx_player_frame_scale_into(const AVFrame* s, int width, int height, int format,
                               uint8_t* const* planes, const int* strides, int flags) {
    if (s == nullptr) {
        return -2;
    }
    return scalePicture(s->width, s->height, s->format,
                        kx_player_picture_full_range(s->format, s->color_range), s->colorspace,
                        s->data, s->linesize, width, height, format, planes, strides, flags);
}

int kx_player_codec_to_av(int32_t codec) {
    for (const CodecEntry& entry : kCodecTable) {
        if (entry.codec == codec) {
            return entry.av;
        }
    }
    // The same answer is given for an unknown code and for the rows that hold AV_CODEC_ID_NONE.
    return AV_CODEC_ID_NONE;
}

int kx_player_pixfmt_to_av(int32_t format) {
    return toAv(kPixelFormatTable, format);
}
// YUVJ420P and YUV420P both give the engine's YUV420P, and kx_player_pixfmt_to_av turns that back
// into YUV420P, so the round trip loses the full-range mark.
int kx_player_pixfmt_from_av(int format) {
    return fromAv(kPixelFormatTable, format);
}
int kx_player_samplefmt_to_av(int32_t format) {
    return toAv(kSampleFormatTable, format);
}
int kx_player_samplefmt_from_av(int format) {
    return fromAv(kSampleFormatTable, format);
}

// The target's own fields are the request: format -1 takes the source's format, and its size
// counts only when keepSize is nonzero. A result of -1 means no layout for the target format; -2
// covers the rest. The two frames must be different objects, because the target's planes are
// released before the source is read.
int kx_player_frame_convert(const AVFrame* s, AVFrame* d, int keepSize) {
    if (s == nullptr || d == nullptr || s->width <= 0 || s->height <= 0) {
        return -2;
    }
    if (d->format == -1) {
        d->format = s->format;
    }
    if (keepSize == 0 || d->width <= 0 || d->height <= 0) {
        d->width = s->width;
        d->height = s->height;
    }
    // A full-range picture in a studio format is not yet what the format promises.
    const bool sameRange = kx_player_picture_full_range(s->format, s->color_range) ==
                           kx_player_picture_full_range(d->format, AVCOL_RANGE_UNSPECIFIED);
    if (d->format == s->format && d->width == s->width && d->height == s->height && sameRange) {
        const int format = d->format;
        // Nothing to convert, so the target shares the source's buffers instead of copying them.
        // av_frame_unref resets the format to -1, which is why it is put back even when the new
        // reference fails.
        av_frame_unref(d);
        const int result = av_frame_ref(d, s);
        d->format = format;
        return result < 0 ? -2 : 0;
    }
    PlaneLayout layout;
    if (!layoutFor(d->format, d->width, d->height, &layout)) {
        return -1;
    }
    // Only planes are written from here on; pts and other properties of the source are not carried
    // over, unlike in the shared case above.
    releasePlanes(d);
    if (!allocatePlanes(d, layout)) {
        return -2;
    }
    if (!scaleInto(s, d, SWS_POINT)) {
        releasePlanes(d);
        return -2;
    }
    return 0;
}

// Replaces the picture in the frame by one of the new size. The work is done in a second frame and
// moved over at the end, so a failure leaves the caller's frame untouched.
int kx_player_frame_scale(AVFrame* frame, int width, int height) {
    if (frame == nullptr || width <= 0 || height <= 0) {
        return -2;
    }
    PlaneLayout layout;
    if (!layoutFor(frame->format, width, height, &layout)) {
        return -2;
    }
    FramePtr scaled(av_frame_alloc());
    if (!scaled) {
        return -2;
    }
    scaled->format = frame->format;
    scaled->width = width;
    scaled->height = height;
    if (!allocatePlanes(scaled.get(), layout) || !scaleInto(frame, scaled.get(), SWS_BILINEAR)) {
        return -2;
    }
    // Brings over pts, colour and other properties; size and format are not among them and were
    // set above.
    av_frame_copy_props(scaled.get(), frame);
    // The scaler writes a studio format at studio range, whatever the source's flag said.
    if (frame->color_range == AVCOL_RANGE_JPEG &&
        kx_player_picture_full_range(frame->format, AVCOL_RANGE_UNSPECIFIED) == 0) {
        scaled->color_range = AVCOL_RANGE_MPEG;
    }
    // av_frame_move_ref overwrites its target without freeing it, so the old picture is released
    // first.
    av_frame_unref(frame);
    av_frame_move_ref(frame, scaled.get());
    return 0;
}

// Puts one 4:2:0 picture above another. The output takes the top picture's width and format; a
// bottom picture of another width is scaled in place, so the caller's frame changes. The output
// must be a frame of its own, since it is emptied before the inputs are copied.
int kx_player_frame_stack(AVFrame* top, AVFrame* bottom, AVFrame* out) {
    if (top == nullptr || bottom == nullptr || out == nullptr || top->width <= 0 ||
        bottom->width <= 0 || top->height <= 0 || bottom->height <= 0) {
        return -2;
    }
    const bool planar = top->format == AV_PIX_FMT_YUV420P || top->format == AV_PIX_FMT_YUVJ420P;
    const bool nv12 = top->format == AV_PIX_FMT_NV12;
    const bool sameFamily =
        nv12 ? bottom->format == AV_PIX_FMT_NV12
             : bottom->format == AV_PIX_FMT_YUV420P || bottom->format == AV_PIX_FMT_YUVJ420P;
    if ((!planar && !nv12) || !sameFamily) {
        return -2;
    }
    if (bottom->width != top->width) {
        // Keeps the proportions, with a 64-bit product: 1280x720 under a top of width 640 becomes
        // 640x360. A very flat picture can come to height 0, which kx_player_frame_scale refuses.
        const int height =
            static_cast<int>(static_cast<int64_t>(bottom->height) * top->width / bottom->width);
        if (kx_player_frame_scale(bottom, top->width, height) != 0) {
            return -2;
        }
    }
    PlaneLayout outLayout;
    PlaneLayout topLayout;
    PlaneLayout bottomLayout;
    layoutFor(top->format, top->width, top->height + bottom->height, &outLayout);
    layoutFor(top->format, top->width, top->height, &topLayout);
    layoutFor(top->format, bottom->width, bottom->height, &bottomLayout);
    const int planes = nv12 ? 2 : 3;
    for (int i = 0; i < planes; ++i) {
        // Each input rounds its chroma rows up by itself. Two pictures of height 3 have 2 + 2
        // chroma rows, while a height of 6 alone would give 3, so the sum is what makes room for
        // both copies.
        outLayout.rows[i] = topLayout.rows[i] + bottomLayout.rows[i];
    }
    av_frame_unref(out);
    out->format = top->format;
    out->width = top->width;
    out->height = top->height + bottom->height;
    if (!allocatePlanes(out, outLayout)) {
        return -2;
    }
    // Rows are copied one by one with each input's own line size, so padded inputs stack too.
    for (int i = 0; i < planes; ++i) {
        uint8_t* target = out->data[i];
        const int bytes = outLayout.lineSize[i];
        for (int row = 0; row < topLayout.rows[i]; ++row, target += bytes) {
            std::memcpy(target, top->data[i] + static_cast<ptrdiff_t>(row) * top->linesize[i],
                        bytes);
        }
        for (int row = 0; row < bottomLayout.rows[i]; ++row, target += bytes) {
            std::memcpy(target, bottom->data[i] + static_cast<ptrdiff_t>(row) * bottom->linesize[i],
                        bytes);
        }
    }
    return 0;
}

int kx_player_audio_convert(int sourceFormat, const AVFrame* source, int targetFormat,
                            AVFrame* target) {
    if (source == nullptr || target == nullptr) {
        return -2;
    }
    av_frame_unref(target);
    if (av_channel_layout_copy(&target->ch_layout, &source->ch_layout) < 0) {
        return -2;
    }
    target->sample_rate = source->sample_rate;
    target->format = targetFormat;
    SwrContext* swr = nullptr;
    // Layout and rate are the same on both sides, so only the sample format changes. The source
    // format comes from the parameter, and swr_convert_frame fails if the frame's own differs.
    int result = swr_alloc_set_opts2(
        &swr, &target->ch_layout, static_cast<AVSampleFormat>(targetFormat), target->sample_rate,
        const_cast<AVChannelLayout*>(&source->ch_layout), static_cast<AVSampleFormat>(sourceFormat),
        source->sample_rate, 0, nullptr);
    if (result >= 0) {
        result = swr_init(swr);
    }
    if (result >= 0) {
        result = swr_convert_frame(swr, target, source);
    }
    swr_close(swr);
    swr_free(&swr);
    if (result < 0) {
        return -2;
    }
    target->pts = source->pts;
    return 0;
}

int kx_player_audio_merge(AVFrame* out, const AVFrame* first, const AVFrame* second) {
    // The caller sees to equal sample rates: only the channel counts are compared, and the first
    // frame's rate is used for the whole.
    if (out == nullptr || !isS16Interleaved(first) || !isS16Interleaved(second) ||
        first->ch_layout.nb_channels != second->ch_layout.nb_channels) {
        return -1;
    }
    const int channels = first->ch_layout.nb_channels;
    av_frame_unref(out);
    out->format = AV_SAMPLE_FMT_S16;
    out->sample_rate = first->sample_rate;
    out->nb_samples = first->nb_samples + second->nb_samples;
    out->pts = first->pts;
    if (av_channel_layout_copy(&out->ch_layout, &first->ch_layout) < 0 ||
        av_frame_get_buffer(out, 0) < 0) {
        return -2;
    }
    // Samples times channels times 2 bytes: 1024 stereo samples take 4096 bytes, and the second
    // frame's sound begins there.
    const size_t firstBytes = static_cast<size_t>(first->nb_samples) * channels * 2;
    std::memcpy(out->data[0], first->data[0], firstBytes);
    std::memcpy(out->data[0] + firstBytes, second->data[0],
                static_cast<size_t>(second->nb_samples) * channels * 2);
    return 0;
}

// Moves the first n samples to the output and keeps the rest in the source. Of 1024 stereo
// samples, n = 160 copies 640 bytes out and shifts 3456 bytes down, which leaves 864 samples.
// Taking all of them is allowed and leaves a source with 0 samples; the source's pts is not moved.
int kx_player_audio_split(AVFrame* out, AVFrame* source, int n) {
    if (out == nullptr || !isS16Interleaved(source) || n <= 0 || n > source->nb_samples) {
        return -1;
    }
    const int channels = source->ch_layout.nb_channels;
    av_frame_unref(out);
    out->format = AV_SAMPLE_FMT_S16;
    out->sample_rate = source->sample_rate;
    out->nb_samples = n;
    out->pts = source->pts;
    if (av_channel_layout_copy(&out->ch_layout, &source->ch_layout) < 0 ||
        av_frame_get_buffer(out, 0) < 0) {
        return -2;
    }
    // The shift writes into the source: a buffer shared with another frame is copied first.
    if (av_frame_make_writable(source) < 0) {
        av_frame_unref(out);
        return -2;
    }
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    std::memcpy(out->data[0], source->data[0], frameBytes * n);
    // The ranges overlap whenever more is kept than taken, which memcpy does not allow.
    std::memmove(source->data[0], source->data[0] + frameBytes * n,
                 frameBytes * (source->nb_samples - n));
    source->nb_samples -= n;
    return 0;
}

int kx_player_write_audio_samples(KXWFile* file, const AVFrame* frame) {
    if (file == nullptr || frame == nullptr || frame->ch_layout.nb_channels <= 0) {
        return -1;
    }
    const int channels = frame->ch_layout.nb_channels;
    if (frame->format == AV_SAMPLE_FMT_S16) {
        const int bytes = frame->nb_samples * channels * 2;
        return KXWFileWrite(frame->data[0], bytes, file) == bytes ? 0 : -1;
    }
    if (frame->format == AV_SAMPLE_FMT_FLTP) {
        // Planar floats are interleaved on the way out, one sample of each channel in turn; a
        // failed write leaves what was already written in the file.
        for (int i = 0; i < frame->nb_samples; ++i) {
            for (int c = 0; c < channels; ++c) {
                // extended_data reaches every channel, while data holds only the first
                // AV_NUM_DATA_POINTERS.
                const uint8_t* sample = frame->extended_data[c] + sizeof(float) * i;
                if (KXWFileWrite(sample, sizeof(float), file) != sizeof(float)) {
                    return -1;
                }
            }
        }
        return 0;
    }
    return -1;
}

// On success the caller gets a malloc'ed block and must release it with free. Failures are -2 or
// an FFmpeg error code, so test for nonzero.
int kx_player_frame_encode_jpeg(const AVFrame* frame, uint8_t** data, int* length) {
    if (frame == nullptr || data == nullptr || length == nullptr) {
        return -2;
    }
    FramePtr picture(av_frame_alloc());
    if (!picture) {
        return -2;
    }
    // A JPEG holds full-range samples: a picture already in full range is only relabelled, a
    // studio-range one (what the video decoders give) is converted, or its blacks would come out
    // grey and its whites dim.
    const int jpegFormat = kx_player_full_range_format(frame->format);
    if (jpegFormat >= 0 && kx_player_picture_full_range(frame->format, frame->color_range) != 0) {
        if (av_frame_ref(picture.get(), frame) < 0) {
            return -2;
        }
        // The new frame shares the pixels and only its own label changes, so the caller's picture
        // keeps its format.
        picture->format = jpegFormat;
    } else {
        // NV12 and RGB pictures have no full-range twin and go to YUVJ420P; a YUV422P one keeps
        // its sampling as YUVJ422P.
        picture->format = jpegFormat >= 0 ? jpegFormat : AV_PIX_FMT_YUVJ420P;
        const int converted = kx_player_frame_convert(frame, picture.get(), 0);
        if (converted != 0) {
            return converted;
        }
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return -2;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return -2;
    }
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->pix_fmt = static_cast<AVPixelFormat>(picture->format);
    context->width = picture->width;
    context->height = picture->height;
    context->time_base = AVRational{1, 25};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    int result = avcodec_open2(context.get(), codec, &options);
    // avcodec_open2 puts back the options it did not use, so the dictionary is freed whether or
    // not it succeeded.
    av_dict_free(&options);
    if (result < 0) {
        return result;
    }
    if (avcodec_send_frame(context.get(), picture.get()) < 0) {
        return -2;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return -2;
    }
    result = avcodec_receive_packet(context.get(), packet.get());
    if (result == AVERROR(EAGAIN)) {
        // One picture in, so a packet that is not ready yet comes with the end of the stream.
        avcodec_send_frame(context.get(), nullptr);
        result = avcodec_receive_packet(context.get(), packet.get());
    }
    if (result < 0) {
        return result;
    }
    *data = static_cast<uint8_t*>(std::malloc(packet->size));
    if (*data == nullptr) {
        return -2;
    }
    // Copied because the packet's own memory is released when this function returns.
    std::memcpy(*data, packet->data, packet->size);
    *length = packet->size;
    return 0;
}

int kx_player_frame_save_jpeg(const AVFrame* frame, const char* path) {
    if (path == nullptr) {
        return -3;
    }
    uint8_t* data = nullptr;
    int length = 0;
    const int result = kx_player_frame_encode_jpeg(frame, &data, &length);
    if (result != 0) {
        return result;
    }
    // Never a half picture at the path, nor a spoilt earlier one (the output may be one of the
    // inputs), whenever the process dies.
    const bool written = platform::replaceFile(path, data, static_cast<size_t>(length), 0644);
    std::free(data);
    return written ? 0 : -3;
}

int kx_player_decode_jpeg_file(const char* path, AVFrame* frame) {
    if (path == nullptr || frame == nullptr) {
        return -3;
    }
    KXWFile file{};
    if (KXWFileOpen(path, "r", KXW_FILE_KIND_STREAM, &file) != 0) {
        return -3;
    }
    KXWDirEntry status{};
    std::vector<uint8_t> bytes;
    bool read = false;
    // Empty files and those of 1073741823 bytes or more are refused, which keeps the size within
    // the int that the read and the packet take.
    if (KXWFileStat(&status, &file) == 0 && status.size > 0 && status.size < INT32_MAX / 2) {
        // FFmpeg's parsers may read a few bytes past the end: the padding stays zero.
        bytes.assign(static_cast<size_t>(status.size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        read = KXWFileRead(bytes.data(), static_cast<int>(status.size), &file) ==
               static_cast<int>(status.size);
    }
    KXWFileClose(&file);
    if (!read) {
        return -3;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return -2;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return -2;
    }
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return -2;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return -2;
    }
    // The packet borrows the vector's memory and owns no buffer, so the vector must last until the
    // packet has been sent; freeing the packet does not free the bytes.
    packet->data = bytes.data();
    packet->size = static_cast<int>(status.size);
    if (avcodec_send_packet(context.get(), packet.get()) < 0) {
        return -2;
    }
    // The caller's frame is emptied only here, so a file that cannot be read or sent leaves it as
    // it was.
    av_frame_unref(frame);
    int result = avcodec_receive_frame(context.get(), frame);
    if (result == AVERROR(EAGAIN)) {
        // No picture came out of the whole file: ask for what is left once, rather than wait
        // for input that will never come.
        avcodec_send_packet(context.get(), nullptr);
        result = avcodec_receive_frame(context.get(), frame);
    }
    return result < 0 ? -2 : 0;
}

int kx_player_jpeg_stack_files(const char* topPath, const char* bottomPath,
                               const char* outputPath) {
    FramePtr top(av_frame_alloc());
    FramePtr bottom(av_frame_alloc());
    FramePtr stacked(av_frame_alloc());
    // The steps run left to right and stop at the first failure, so the output is written only
    // when both pictures were decoded and stacked. Each failure becomes -2, including pictures
    // whose sampling kx_player_frame_stack does not take.
    if (!top || !bottom || !stacked || kx_player_decode_jpeg_file(topPath, top.get()) != 0 ||
        kx_player_decode_jpeg_file(bottomPath, bottom.get()) != 0 ||
        kx_player_frame_stack(top.get(), bottom.get(), stacked.get()) != 0 ||
        kx_player_frame_save_jpeg(stacked.get(), outputPath) != 0) {
        return -2;
    }
    return 0;
}

namespace {

struct FormatContextDeleter {
    // Frees the context but not the open output file, which has to be closed with avio_closep.
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// Writes every packet the encoder has ready; the encoder's last answer.
int drainPackets(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream,
                 AVPacket* packet) {
    // Leaves with AVERROR(EAGAIN) when the encoder wants another picture, AVERROR_EOF after a
    // flush, or the error of a failed call or write.
    for (;;) {
        const int result = avcodec_receive_packet(encoder, packet);
        if (result < 0) {
            return result;
        }
        // The muxer may choose its own stream time base when the header is written, so packet
        // times are converted from the encoder's instead of being passed on.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, ready for the next
        // round.
        const int written = av_interleaved_write_frame(output, packet);
        if (written < 0) {
            return written;
        }
    }
}

}  // namespace

// Encodes still pictures, one after another, into an MPEG transport stream. Pictures are stretched
// to width by height whatever their proportions. One that cannot be decoded or scaled is skipped,
// and its time slot stays, so the ones after it keep their places.
int kx_player_images_to_ts(const char* const* paths, int count, int32_t codecId,
                           const char* outputPath, int width, int height, int msPerPicture) {
    if (count < 1 || paths == nullptr || outputPath == nullptr || width <= 0 || height <= 0) {
        return -3;
    }
    const AVCodec* codec =
        avcodec_find_encoder(static_cast<AVCodecID>(kx_player_codec_to_av(codecId)));
    if (codec == nullptr) {
        return -2;
    }
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    AVFormatContext* rawOutput = nullptr;
    if (!encoder || avformat_alloc_output_context2(&rawOutput, nullptr, "mpegts", outputPath) < 0) {
        return -2;
    }
    std::unique_ptr<AVFormatContext, FormatContextDeleter> output(rawOutput);
    encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    encoder->time_base = AVRational{1, 90000};
    encoder->framerate = AVRational{25, 1};
    encoder->width = width;
    encoder->height = height;
    // Makes every picture a key picture with no reordering, so each one can be shown without the
    // others.
    encoder->gop_size = 1;
    encoder->max_b_frames = 0;
    // Must be set before opening: the codec headers then go to the encoder's extradata, which
    // avcodec_parameters_from_context copies to the stream.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->id == AV_CODEC_ID_H264) {
        av_opt_set(encoder->priv_data, "preset", "slow", 0);
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (stream == nullptr || avcodec_open2(encoder.get(), codec, nullptr) < 0 ||
        avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
        return -2;
    }
    stream->time_base = encoder->time_base;
    if ((output->oformat->flags & AVFMT_NOFILE) == 0 &&
        avio_open2(&output->pb, outputPath, AVIO_FLAG_WRITE, nullptr, nullptr) < 0) {
        return -3;
    }
    // From here on a failure leaves no partial file behind.
    auto fail = [&](int code) {
        avio_closep(&output->pb);
        std::remove(outputPath);
        return code;
    };
    int result = avformat_write_header(output.get(), nullptr);
    PacketPtr packet(av_packet_alloc());
    FramePtr decoded(av_frame_alloc());
    FramePtr picture(av_frame_alloc());
    if (result < 0 || !packet || !decoded || !picture) {
        return fail(-2);
    }
    // The step on the 90 kHz clock of the transport stream comes from the milliseconds
    // themselves: cut to whole seconds, part-second steps would give pictures the same time.
    const int64_t step = static_cast<int64_t>(msPerPicture) * 90;
    // The first picture is at one second. With 1500 ms per picture the step is 135000 ticks, so
    // the times are 90000, 225000 and 360000.
    int64_t pts = 90000;
    for (int i = 0; i < count && result >= 0; ++i, pts += step) {
        // Converted first: the bilinear scaler lays out planar 4:2:0 whatever the JPEG's
        // sampling was.
        av_frame_unref(picture.get());
        // The unref above also resets the format, so the request for YUVJ420P is made anew for
        // each picture; the conversion then keeps the JPEG's size and the scaling brings it to the
        // output size.
        picture->format = AV_PIX_FMT_YUVJ420P;
        if (kx_player_decode_jpeg_file(paths[i], decoded.get()) != 0 ||
            kx_player_frame_convert(decoded.get(), picture.get(), 0) != 0 ||
            kx_player_frame_scale(picture.get(), width, height) != 0) {
            continue;
        }
        picture->pts = pts;
        result = avcodec_send_frame(encoder.get(), picture.get());
        if (result >= 0) {
            result = drainPackets(encoder.get(), output.get(), stream, packet.get());
            // Wanting more input is the normal end of a drain.
            if (result == AVERROR(EAGAIN)) {
                result = 0;
            }
        }
    }
    if (result < 0) {
        return fail(result);
    }
    // A null frame ends the input; the encoder then gives up the pictures it still holds and
    // answers AVERROR_EOF, so another answer is an error.
    avcodec_send_frame(encoder.get(), nullptr);
    result = drainPackets(encoder.get(), output.get(), stream, packet.get());
    if (result != AVERROR_EOF) {
        return fail(result);
    }
    // Writes out packets the muxer still holds, so it comes before the file is closed.
    result = av_write_trailer(output.get());
    if (result < 0) {
        return fail(result);
    }
    avio_closep(&output->pb);
    return 0;
}
