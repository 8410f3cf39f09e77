#pragma once

// FFmpeg's own muxers and demuxers as the peers of the container benchmarks, called as a
// library in this process: they take the same input as ours (frames, or a file's bytes, already
// in memory) to the same output, so that neither a program start nor a file read of ours is
// counted on their side.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clip.h"

namespace bench {

namespace detail {

struct MemoryInput {
    const std::string* bytes;
    int64_t at;
};

inline int readMemory(void* opaque, uint8_t* buffer, int size) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const int64_t left = static_cast<int64_t>(in->bytes->size()) - in->at;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buffer, in->bytes->data() + in->at, static_cast<size_t>(n));
    in->at += n;
    return n;
}

inline int64_t seekMemory(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const int64_t size = static_cast<int64_t>(in->bytes->size());
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += in->at;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0 || offset > size) {
        return AVERROR(EINVAL);
    }
    in->at = offset;
    return offset;
}

// Counts what the muxer writes and throws it away, as our writer's ring is emptied.
inline int countAndDrop(void* opaque, uint8_t*, int size) {
    *static_cast<int64_t*>(opaque) += size;
    return size;
}

// The SPS and PPS of the first picture in Annex-B form: the parameter sets FFmpeg's own
// demuxer would have found in the stream and handed to its muxer.
inline std::vector<uint8_t> parameterSets(const Bytes& picture) {
    std::vector<uint8_t> out;
    size_t at = 0;
    auto nextStart = [&picture](size_t from) {
        for (size_t i = from; i + 4 <= picture.size(); ++i) {
            if (picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 0 &&
                picture[i + 3] == 1) {
                return i;
            }
        }
        return picture.size();
    };
    at = nextStart(0);
    while (at < picture.size()) {
        const size_t end = nextStart(at + 4);
        const int type = at + 4 < picture.size() ? picture[at + 4] & 0x1f : 0;
        if (type == 7 || type == 8) {
            out.insert(out.end(), picture.begin() + static_cast<std::ptrdiff_t>(at),
                       picture.begin() + static_cast<std::ptrdiff_t>(end));
        }
        at = end;
    }
    return out;
}

}  // namespace detail

// Reads every packet of a file held in memory with FFmpeg's demuxer of `format` ("mpegts",
// "mp4"), as "ffmpeg -i <file> -c copy -f null -" reads it: the packets handed out, or -1.
inline int64_t lavfDemux(const std::string& bytes, const char* format) {
    detail::MemoryInput input{&bytes, 0};
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &input, detail::readMemory, nullptr,
                                         detail::seekMemory);
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io;
    int64_t packets = -1;
    if (avformat_open_input(&context, nullptr, av_find_input_format(format), nullptr) == 0) {
        packets = 0;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            ++packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
    } else {
        std::fprintf(stderr, "FFmpeg's %s demuxer did not open the bytes\n", format);
        avformat_free_context(context);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return packets;
}

// Writes the clip's H.264 pictures and ADTS frames (90 kHz times) with FFmpeg's muxer of
// `format`, interleaved by FFmpeg as its program interleaves them: into `path` when one is
// given (a file, as ours writes), otherwise into a sink that counts and drops the bytes. The
// bytes written, or -1.
inline int64_t lavfMux(const std::vector<Frame>& video, const std::vector<Frame>& audio,
                       const char* format, const std::string& path) {
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, format, nullptr) < 0) {
        return -1;
    }
    AVStream* v = avformat_new_stream(context, nullptr);
    v->time_base = {1, 90000};
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_H264;
    v->codecpar->width = 640;
    v->codecpar->height = 360;
    if (!video.empty()) {
        const std::vector<uint8_t> sets = detail::parameterSets(video.front().bytes);
        v->codecpar->extradata =
            static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(v->codecpar->extradata, sets.data(), sets.size());
        v->codecpar->extradata_size = static_cast<int>(sets.size());
    }
    AVStream* a = avformat_new_stream(context, nullptr);
    a->time_base = {1, 90000};
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_AAC;
    a->codecpar->sample_rate = 48000;
    a->codecpar->frame_size = 1024;
    av_channel_layout_default(&a->codecpar->ch_layout, 1);

    int64_t written = 0;
    uint8_t* buffer = nullptr;
    if (path.empty()) {
        constexpr int kBuffer = 1 << 16;
        buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
        context->pb = avio_alloc_context(buffer, kBuffer, 1, &written, nullptr,
                                         detail::countAndDrop, nullptr);
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else if (avio_open(&context->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        avformat_free_context(context);
        return -1;
    }
    bool ok = avformat_write_header(context, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    size_t vi = 0, ai = 0;
    while (ok && (vi < video.size() || ai < audio.size())) {
        // The earlier frame first, as the two queues of our writer are taken.
        const bool takeVideo =
            ai == audio.size() || (vi < video.size() && video[vi].pts <= audio[ai].pts);
        const Frame& f = takeVideo ? video[vi++] : audio[ai++];
        if (av_new_packet(packet, static_cast<int>(f.bytes.size())) < 0) {
            ok = false;
            break;
        }
        std::memcpy(packet->data, f.bytes.data(), f.bytes.size());
        packet->stream_index = takeVideo ? 0 : 1;
        packet->pts = packet->dts = f.pts;
        packet->duration = takeVideo ? 3600 : 1920;
        if (f.key) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
        ok = av_interleaved_write_frame(context, packet) >= 0;
    }
    av_packet_free(&packet);
    ok = av_write_trailer(context) >= 0 && ok;
    if (path.empty()) {
        avio_flush(context->pb);
        av_freep(&context->pb->buffer);
        avio_context_free(&context->pb);
    } else {
        written = avio_size(context->pb);
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
    return ok ? written : -1;
}

}  // namespace bench
