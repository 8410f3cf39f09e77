#include "player/codec/kxplayerdecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <vector>

namespace {

// A buffer allocator that fails the way a hardware or external decoder library does.
int failExternally(AVCodecContext*, AVFrame*, int) {
    return AVERROR_EXTERNAL;
}

int failOtherwise(AVCodecContext*, AVFrame*, int) {
    return AVERROR(ENOMEM);
}

// The first result of the decoder for one packet that is not "go on": the send's, else the
// receive's.
int decodeOnce(KXPlayerDecoderFFMpeg& decoder) {
    const std::vector<uint8_t> samples(160, 0xd5);
    KXPlayerPacket packet{samples.data(), static_cast<int32_t>(samples.size()), 0};
    const int sent = decoder.SendPacket(&packet);
    if (sent != KX_DECODER_OK) {
        return sent;
    }
    return decoder.ReceiveFrame();
}

// An error of a library outside FFmpeg reaches the owner as -81 (this decoder cannot take the
// stream, try another), any other failure as -1, and a working decoder gives a frame.
TEST(KXPlayerDecoder, ExternalErrorIsReportedAsUnsupported) {
    const struct {
        const char* name;
        int (*allocator)(AVCodecContext*, AVFrame*, int);
        int expected;
    } cases[] = {
        {"external", failExternally, KX_DECODER_UNSUPPORTED},
        {"other", failOtherwise, KX_DECODER_FAILED},
        {"none", nullptr, KX_DECODER_FRAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KXPlayerDecoderFFMpeg decoder;
        decoder.SetThreadCount(1);
        ASSERT_EQ(decoder.Open(210, nullptr, 0, 0, 0, 8000, 1, 0, 0, 0), 0);
        KXPlayerFrameQueue queue(4, 0);
        decoder.SetFrameQueue(&queue);
        if (c.allocator != nullptr) {
            const_cast<AVCodecContext*>(decoder.Context())->get_buffer2 = c.allocator;
        }
        EXPECT_EQ(decodeOnce(decoder), c.expected);
    }
}

}  // namespace
