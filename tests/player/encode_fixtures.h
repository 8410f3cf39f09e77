/*
 * Runs an encode pipeline without threads of its own: a test queues command messages, sound frames
 * and pictures, calls the step methods, then collects replies and encoded packets. Nothing moves
 * between those steps, so a test decides exactly what is waiting at each pass. The Harness owns
 * the queues at both ends and the pipeline works on pointers to them. Packets and replies are
 * handed out as copies and leave their queues when taken.
 */
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

// A pipeline on its own: command and reply queues, input frame queues the test fills and output
// packet queues it reads, stepped on the test's thread.
namespace encfix {

struct Packet {
    std::vector<uint8_t> bytes;
    MBUFFERFrameInfo info;
};

// 16-bit samples of a sine (`channels` interleaved copies) starting at sample `first`.
inline std::vector<int16_t> sine(int samples, int channels, int rate, double hz, int amplitude,
                                 int64_t first = 0) {
    std::vector<int16_t> out(static_cast<size_t>(samples) * channels);
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        // Time counts from the start of the whole signal, so passing the number of samples already
        // made as first continues the wave without a jump. At 8,000 Hz, a 1,000 Hz sine of
        // amplitude 1,000 gives 0, 707, 1000 for samples 0, 1, 2. The amplitude must stay within
        // 16 bits.
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
        for (int c = 0; c < channels; ++c) {
            out[static_cast<size_t>(i) * channels + c] = v;
        }
    }
    return out;
}

class Harness {
public:
    static constexpr int32_t kFrameBytes = 32768;

    // The sound queue is built with kFrameBytes because pushAudio copies into a buffer that is
    // already there; the picture queue gets 0 because pushPicture allocates a buffer for each
    // picture.
    Harness() : audio_(20, kFrameBytes), video_(20, 0) {
        commands_.Init(1, 0, 32, 512);
        replies_.Init(1, 0, 32, 512);
        MBUFFERInit(nullptr, 4 << 20, &audioOut_);
        MBUFFERInit(nullptr, 8 << 20, &videoOut_);
        // The pipeline gets the addresses only after the queues behind them have been initialised.
        pipeline.SetQueues(&commands_, &replies_);
        pipeline.SetInputQueues(&audio_, &video_);
        pipeline.SetOutputQueues(&videoOut_, &audioOut_);
    }
    ~Harness() {
        MBUFFERReset(1, &audioOut_);
        MBUFFERReset(1, &videoOut_);
    }

    // Output format: codecs, and with rate > 0 the sound's channels, rate and bits.
    void format(int32_t audioCodec, int32_t videoCodec, int32_t rate = 0, int32_t channels = 0,
                int32_t width = 0, int32_t height = 0) {
        KXPlayerMsg msg;
        // The flag bits tell which optional fields follow the two codecs, so they must agree with
        // the writes below. Sound only, say rate 8,000 and width 0, gives 2 + 0x20 = 0x22 and five
        // 32-bit fields: both codecs, channels, rate, bits. A height without a width is not sent.
        int32_t flags = 2 | (width > 0 ? 4 : 0) | (rate > 0 ? 0x20 : 0);
        KXPlayerMsgInit(&msg, 14, 0, flags, 0, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(audioCodec), &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(videoCodec), &out);
        if (width > 0) {
            KXWByteBufferPutU32BE(static_cast<uint32_t>(width), &out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(height), &out);
        }
        if (rate > 0) {
            KXWByteBufferPutU32BE(static_cast<uint32_t>(channels), &out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(rate), &out);
            KXWByteBufferPutU32BE(16, &out);
        }
        KXPlayerMsgEndPayload(&msg, &out);
        put(msg);
    }
    void command(uint32_t id, uint32_t sequence, int32_t param = 0, int32_t type = 0) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, id, sequence, param, type, 0);
        put(msg);
    }
    // Hands encoders made by the test to the pipeline (either may be null).
    void adopt(KXPlayerEncoder* audio, KXPlayerEncoder* video) {
        KXPlayerMsg msg;
        // The type bits say which pointers follow, as a single one could be either: 1 for sound, 2
        // for video, 3 for both with the sound encoder first. The harness keeps no pointer and
        // never deletes the encoders.
        KXPlayerMsgInit(&msg, 22, 7, 0, (audio ? 1 : 0) | (video ? 2 : 0), 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        if (audio) {
            KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(audio), &out);
        }
        if (video) {
            KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(video), &out);
        }
        KXPlayerMsgEndPayload(&msg, &out);
        put(msg);
    }
    void audioOption(int32_t option, int32_t value, uint64_t queue = 0) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, 0x800E0045, 9, option, 0, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        KXWByteBufferPutU32BE(0, &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(value), &out);
        // Only option 3 carries the queue address, which makes its payload 16 bytes instead of 8;
        // for other options the queue argument is ignored.
        if (option == 3) {
            KXWByteBufferPutU64BE(queue, &out);
        }
        KXPlayerMsgEndPayload(&msg, &out);
        put(msg);
    }
    // A full queue marks the test as failed but only leaves this function: the helper that called
    // it returns normally, and the test goes on unless it checks for the failure itself.
    void put(const KXPlayerMsg& msg) { ASSERT_EQ(commands_.Put(&msg), 0); }

    // Queues 16-bit interleaved samples as one frame.
    bool pushAudio(const std::vector<int16_t>& samples, int channels, int rate, int64_t pts,
                   int32_t clock) {
        KXPlayerFrameSlot* slot = audio_.Reserve(0);
        const size_t bytes = samples.size() * sizeof(int16_t);
        // Nothing is committed when no slot is free or the samples exceed 32,768 bytes (16,384
        // values over all channels), so the caller may step the pipeline and try the same frame
        // again.
        if (slot == nullptr || slot->frame == nullptr || bytes > kFrameBytes) {
            return false;
        }
        std::memcpy(slot->frame->data[0], samples.data(), bytes);
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->format = KX_PLAYER_SAMPLEFMT_S16;
        slot->pts = pts;
        slot->clockRate = clock;
        slot->sampleRate = rate;
        slot->channels = channels;
        slot->bitsPerSample = 16;
        // Counted per channel: 320 interleaved values in stereo are 160 samples.
        slot->samples = static_cast<int32_t>(samples.size() / channels);
        return audio_.Commit() == 0;
    }
    // Queues a YUV420P picture whose luma is a moving gradient.
    bool pushPicture(int width, int height, int index, int64_t pts) {
        KXPlayerFrameSlot* slot = video_.Reserve(0);
        if (slot == nullptr || slot->frame == nullptr) {
            return false;
        }
        AVFrame* f = slot->frame;
        // Unref drops the slot's previous picture and resets the frame's fields, so format and
        // size have to be set after it and before av_frame_get_buffer, which derives the planes
        // from them.
        av_frame_unref(f);
        f->format = AV_PIX_FMT_YUV420P;
        f->width = width;
        f->height = height;
        if (av_frame_get_buffer(f, 0) < 0) {
            return false;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows start linesize bytes apart, which may be more than the width. The sum wraps
                // at 256: x 100, y 150 and index 2 make 258, stored as 2.
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 4 * index);
            }
        }
        // Both chroma planes have half the width and height, and 128 is neutral, so the picture is
        // grey. Sizes should be even, since the halves round down.
        for (int p = 1; p < 3; ++p) {
            for (int y = 0; y < height / 2; ++y) {
                std::memset(f->data[p] + y * f->linesize[p], 128, static_cast<size_t>(width / 2));
            }
        }
        f->pts = pts;
        slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
        slot->format = KX_PLAYER_PIXFMT_YUV420P;
        slot->pts = pts;
        // The caller's pts counts in 1/90,000 s; at 25 pictures a second that is 3,600 per
        // picture.
        slot->clockRate = 90000;
        slot->width = width;
        slot->height = height;
        slot->stride = f->linesize[0];
        return video_.Commit() == 0;
    }

    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            pipeline.Step();
        }
    }
    // Steps until the predicate holds (at most `limit` passes).
    bool stepUntil(const std::function<bool()>& done, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) {
                return true;
            }
            pipeline.Step();
        }
        // The predicate is asked before each pass and once more here, so a result of the very last
        // pass still counts. With a limit of 0 it is asked once and nothing runs.
        return done();
    }
    std::vector<KXPlayerMsg> takeReplies() {
        std::vector<KXPlayerMsg> out;
        KXPlayerMsg msg;
        // Taking removes the replies, so a second call returns just those that came after the
        // first.
        while (replies_.Take(&msg) == 0) {
            out.push_back(msg);
        }
        return out;
    }
    static std::vector<Packet> drain(MBUFFER* q) {
        std::vector<Packet> out;
        while (MBUFFERCount(q) > 0) {
            Packet p;
            const int32_t size = MBUFFERFrontSize(q);
            const uint8_t* data = MBUFFERFrontData(q);
            // Bytes and info are copied before the pop, because data points at the queue's front
            // entry, which the pop gives up.
            p.bytes.assign(data, data + size);
            MBUFFERGetFrontInfo(&p.info, q);
            out.push_back(std::move(p));
            MBUFFERPop(q);
        }
        return out;
    }
    std::vector<Packet> audioPackets() { return drain(&audioOut_); }
    std::vector<Packet> videoPackets() { return drain(&videoOut_); }

    KXPlayerFrameQueue& audioInput() { return audio_; }
    KXPlayerFrameQueue& videoInput() { return video_; }
    MBUFFER& audioOutput() { return audioOut_; }

    KXPlayerEncodePipeline pipeline;

private:
    KXPlayerMsgQueue commands_;
    KXPlayerMsgQueue replies_;
    KXPlayerFrameQueue audio_;
    KXPlayerFrameQueue video_;
    MBUFFER audioOut_{};
    MBUFFER videoOut_{};
};

// A graceful stop and the passes until its reply: the reply, or a zeroed one.
inline KXPlayerMsg stopGracefully(Harness& h, uint32_t sequence, std::vector<KXPlayerMsg>* others) {
    h.command(4, sequence, 1);
    // An id of 0 means that no reply has come yet. If the 20,000 passes of stepUntil run out, this
    // zeroed message is returned, so callers should check the id.
    KXPlayerMsg stop{};
    h.stepUntil([&] {
        // Each check empties the reply queue, so replies other than the stop are gone unless the
        // caller passes others; those taken in the same batch after the stop are kept there too.
        for (const KXPlayerMsg& m : h.takeReplies()) {
            if (m.id == 4) {
                stop = m;
            } else if (others != nullptr) {
                others->push_back(m);
            }
        }
        return stop.id == 4;
    });
    return stop;
}

}  // namespace encfix
