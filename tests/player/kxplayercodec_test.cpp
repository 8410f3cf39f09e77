/*
 * Exercises the codec helpers on frames built in memory: id and format mapping, picture conversion
 * and stacking, audio split, merge and conversion, and JPEG files. Two builders give frames with
 * predictable bytes, pictures filled with one value and audio whose samples count upward, so the
 * expected results can be worked out by hand. The helpers fill destination frames that the test
 * allocates, and the test frees sources and destinations alike. The tests share no state, so they
 * can run in any order; only the JPEG test touches the disk, in a temporary folder.
 */
#include "player/codec/kxplayercodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/support/test_env.h"

namespace {

// Returns a picture whose planes all hold the same byte; the caller frees it. Format and size must
// be set before av_frame_get_buffer, which derives the plane layout from them.
AVFrame* makePicture(int format, int width, int height, uint8_t value) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    // Walking the buffers rather than the data pointers fills chroma and row padding too, however
    // many buffers the planes are spread over.
    for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i] != nullptr; ++i) {
        std::memset(frame->buf[i]->data, value, frame->buf[i]->size);
    }
    return frame;
}

// Returns interleaved audio in which each value equals its own index, so with two channels sample
// n holds 2n on the left and 2n + 1 on the right. The count must stay within int16_t for this to
// hold; the caller frees the frame.
AVFrame* makeS16(int channels, int samples) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = samples;
    frame->sample_rate = 8000;
    av_channel_layout_default(&frame->ch_layout, channels);
    av_frame_get_buffer(frame, 0);
    auto* data = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < channels * samples; ++i) {
        data[i] = static_cast<int16_t>(i);
    }
    return frame;
}

TEST(KXPlayerCodec, CodecIdsMapToFFmpeg) {
    // Every engine codec id maps to its FFmpeg codec; 220, 221 and unknown ids map to none.
    const struct {
        int32_t codec;
        AVCodecID av;
    } cases[] = {
        {100, AV_CODEC_ID_H264},         {101, AV_CODEC_ID_HEVC},
        {102, AV_CODEC_ID_MJPEG},        {200, AV_CODEC_ID_AAC},
        {201, AV_CODEC_ID_AAC},          {202, AV_CODEC_ID_AAC},
        {210, AV_CODEC_ID_PCM_ALAW},     {211, AV_CODEC_ID_PCM_MULAW},
        {212, AV_CODEC_ID_PCM_S8},       {213, AV_CODEC_ID_PCM_U8},
        {214, AV_CODEC_ID_PCM_S16LE},    {215, AV_CODEC_ID_PCM_S16BE},
        {216, AV_CODEC_ID_PCM_S24LE},    {217, AV_CODEC_ID_PCM_S24BE},
        {218, AV_CODEC_ID_PCM_S32LE},    {219, AV_CODEC_ID_PCM_S32BE},
        {230, AV_CODEC_ID_ADPCM_G722},   {231, AV_CODEC_ID_ADPCM_G726},
        {232, AV_CODEC_ID_ADPCM_G726LE}, {233, AV_CODEC_ID_ADPCM_IMA_WAV},
        {240, AV_CODEC_ID_MP2},          {220, AV_CODEC_ID_NONE},
        {221, AV_CODEC_ID_NONE},         {103, AV_CODEC_ID_NONE},
        {0, AV_CODEC_ID_NONE},           {-1, AV_CODEC_ID_NONE},
    };
    for (const auto& c : cases) {
        // The failing id is printed because 200, 201 and 202 all give AAC, so the codec alone
        // would not identify the row.
        EXPECT_EQ(kx_player_codec_to_av(c.codec), c.av) << c.codec;
    }
}

TEST(KXPlayerCodec, FormatsMapBothWays) {
    // Full-range 4:2:0 reads as engine 10 and 10 writes back as YUV420P; no match gives -1.
    EXPECT_EQ(kx_player_pixfmt_from_av(AV_PIX_FMT_YUVJ420P), 10);
    // Two FFmpeg formats fold into engine 10, so a full-range picture format does not survive the
    // round trip; the four pairs below do.
    EXPECT_EQ(kx_player_pixfmt_from_av(AV_PIX_FMT_YUV420P), 10);
    EXPECT_EQ(kx_player_pixfmt_to_av(10), AV_PIX_FMT_YUV420P);
    const struct {
        int32_t engine;
        int av;
    } pictures[] = {{11, AV_PIX_FMT_NV12},
                    {12, AV_PIX_FMT_ARGB},
                    {13, AV_PIX_FMT_RGB24},
                    {14, AV_PIX_FMT_RGB565LE}};
    for (const auto& c : pictures) {
        EXPECT_EQ(kx_player_pixfmt_to_av(c.engine), c.av);
        EXPECT_EQ(kx_player_pixfmt_from_av(c.av), c.engine);
    }
    // 15 is the first id above the picture formats 10 to 14.
    EXPECT_EQ(kx_player_pixfmt_to_av(15), -1);
    EXPECT_EQ(kx_player_pixfmt_to_av(-1), -1);
    EXPECT_EQ(kx_player_pixfmt_from_av(-1), -1);
    EXPECT_EQ(kx_player_pixfmt_from_av(AV_PIX_FMT_YUV422P), -1);
    EXPECT_EQ(kx_player_samplefmt_to_av(20), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(kx_player_samplefmt_to_av(21), AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(kx_player_samplefmt_from_av(AV_SAMPLE_FMT_FLTP), 21);
    // Packed float has no engine id although planar float does: the sample layout counts, not just
    // the sample type.
    EXPECT_EQ(kx_player_samplefmt_from_av(AV_SAMPLE_FMT_FLT), -1);
    EXPECT_EQ(kx_player_samplefmt_to_av(-1), -1);
}

TEST(KXPlayerCodec, ConvertSharesOrConverts) {
    // Same format and size shares the buffers; another format is laid out and converted;
    // an unknown destination format is refused with -1.
    AVFrame* source = makePicture(AV_PIX_FMT_YUV420P, 64, 48, 128);
    AVFrame* same = av_frame_alloc();
    // With format -1 and no size set, the destination asks for nothing of its own and takes over
    // the source's picture.
    same->format = -1;
    ASSERT_EQ(kx_player_frame_convert(source, same, 0), 0);
    // Equal pointers prove that the pixels were shared, not copied, so a write through one frame
    // would show in the other.
    EXPECT_EQ(same->data[0], source->data[0]);
    AVFrame* rgb = av_frame_alloc();
    rgb->format = AV_PIX_FMT_RGB24;
    // A size set on the destination beforehand asks for scaling, here from 64x48 down to 32x24.
    rgb->width = 32;
    rgb->height = 24;
    ASSERT_EQ(kx_player_frame_convert(source, rgb, 1), 0);
    EXPECT_EQ(rgb->width, 32);
    // 32 pixels × 3 bytes give 96, so the rows are laid out without padding.
    EXPECT_EQ(rgb->linesize[0], 96);
    // A JPEG of a 4:2:2 camera picture needs the 4:2:2 layout, so it is known.
    AVFrame* wide = av_frame_alloc();
    wide->format = AV_PIX_FMT_YUVJ422P;
    ASSERT_EQ(kx_player_frame_convert(source, wide, 0), 0);
    // No size was set, so the width of 64 comes from the source; 4:2:2 halves chroma horizontally,
    // giving rows of 32 bytes.
    EXPECT_EQ(wide->linesize[1], 32);
    EXPECT_NE(wide->data[2], nullptr);
    av_frame_free(&wide);
    AVFrame* refused = av_frame_alloc();
    refused->format = AV_PIX_FMT_YUV410P;
    EXPECT_EQ(kx_player_frame_convert(source, refused, 0), -1);
    av_frame_free(&source);
    av_frame_free(&same);
    av_frame_free(&rgb);
    av_frame_free(&refused);
}

TEST(KXPlayerCodec, StackScalesTheLowerPictureToTheTopWidth) {
    // A 704-wide picture under a 1920-wide one is scaled to 1920; unsupported formats give -2.
    const int formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12};
    for (int format : formats) {
        AVFrame* top = makePicture(format, 1920, 1080, 200);
        AVFrame* bottom = makePicture(format, 704, 576, 50);
        AVFrame* out = av_frame_alloc();
        ASSERT_EQ(kx_player_frame_stack(top, bottom, out), 0);
        // The lower picture is rescaled in the caller's own frame, so its earlier size is gone
        // after the call.
        EXPECT_EQ(bottom->width, 1920);
        // Integer division cuts 1105920 / 704 = 1570.9 down to 1570, which makes the stacked
        // height 1080 + 1570 = 2650.
        EXPECT_EQ(bottom->height, 576 * 1920 / 704);
        EXPECT_EQ(out->width, 1920);
        EXPECT_EQ(out->height, 1080 + 576 * 1920 / 704);
        EXPECT_EQ(out->data[0][0], 200);
        // With unpadded rows of 1920 bytes, offset 1920 × 1080 is the first luma byte below the
        // top picture, so 50 here shows that the lower one starts right at the seam.
        EXPECT_EQ(out->data[0][1920 * 1080], 50);
        av_frame_free(&top);
        av_frame_free(&bottom);
        av_frame_free(&out);
    }
    // Both pictures have the same size, so the pixel format alone causes the refusal.
    AVFrame* top = makePicture(AV_PIX_FMT_RGB24, 64, 48, 1);
    AVFrame* bottom = makePicture(AV_PIX_FMT_RGB24, 64, 48, 1);
    AVFrame* out = av_frame_alloc();
    EXPECT_EQ(kx_player_frame_stack(top, bottom, out), -2);
    av_frame_free(&top);
    av_frame_free(&bottom);
    av_frame_free(&out);
}

TEST(KXPlayerCodec, AudioSplitMergeAndConvert) {
    // Split moves the first n samples out and shifts the rest; n = all leaves an empty source;
    // merge joins them back; bad inputs give -1; planar float converts to S16.
    AVFrame* source = makeS16(2, 100);
    AVFrame* head = av_frame_alloc();
    ASSERT_EQ(kx_player_audio_split(head, source, 30), 0);
    EXPECT_EQ(head->nb_samples, 30);
    EXPECT_EQ(source->nb_samples, 70);
    // Thirty stereo samples are 60 values, so the remaining audio now begins with the value 60.
    EXPECT_EQ(reinterpret_cast<int16_t*>(source->data[0])[0], 60);
    AVFrame* merged = av_frame_alloc();
    ASSERT_EQ(kx_player_audio_merge(merged, head, source), 0);
    EXPECT_EQ(merged->nb_samples, 100);
    // Index 199 is the last of 100 × 2 values; finding 199 there shows that the second part was
    // appended straight after the first.
    EXPECT_EQ(reinterpret_cast<int16_t*>(merged->data[0])[199], 199);
    AVFrame* rest = av_frame_alloc();
    ASSERT_EQ(kx_player_audio_split(rest, source, 70), 0);
    EXPECT_EQ(source->nb_samples, 0);
    // The source is empty by now, so even one sample is more than it holds.
    EXPECT_EQ(kx_player_audio_split(rest, source, 1), -1);
    EXPECT_EQ(kx_player_audio_merge(merged, nullptr, head), -1);
    AVFrame* planar = av_frame_alloc();
    planar->format = AV_SAMPLE_FMT_FLTP;
    planar->nb_samples = 10;
    planar->sample_rate = 8000;
    av_channel_layout_default(&planar->ch_layout, 2);
    av_frame_get_buffer(planar, 0);
    // Planar audio keeps one plane per channel; opposite signs make a swapped channel visible
    // after conversion.
    for (int i = 0; i < 10; ++i) {
        reinterpret_cast<float*>(planar->data[0])[i] = 0.5f;
        reinterpret_cast<float*>(planar->data[1])[i] = -0.5f;
    }
    // Planar float cannot be joined to the S16 audio in head.
    EXPECT_EQ(kx_player_audio_merge(merged, planar, head), -1);
    AVFrame* s16 = av_frame_alloc();
    ASSERT_EQ(kx_player_audio_convert(AV_SAMPLE_FMT_FLTP, planar, AV_SAMPLE_FMT_S16, s16), 0);
    EXPECT_EQ(s16->format, AV_SAMPLE_FMT_S16);
    ASSERT_EQ(s16->nb_samples, 10);
    // Full scale is 32768, so 0.5 becomes 16384, with a tolerance of 1 for rounding. The two
    // planes become neighbouring values, left at index 0 and right at index 1.
    EXPECT_NEAR(reinterpret_cast<int16_t*>(s16->data[0])[0], 16384, 1);
    EXPECT_NEAR(reinterpret_cast<int16_t*>(s16->data[0])[1], -16384, 1);
    // The loop variable is a copy, so av_frame_free clears only that copy; the named pointers
    // dangle afterwards and must not be used again.
    for (AVFrame* frame : {source, head, merged, rest, planar, s16}) {
        av_frame_free(&frame);
    }
}

TEST(KXPlayerCodec, JpegFilesThatCannotBeUsed) {
    // A missing or empty file gives -3; a file that is not a JPEG gives -2; a picture saved
    // and read back keeps its size.
    const std::string dir = testenv::makeTempDir("jpeg");
    AVFrame* frame = av_frame_alloc();
    EXPECT_EQ(kx_player_decode_jpeg_file((dir + "/missing.jpg").c_str(), frame), -3);
    // Opening and closing the stream without writing leaves a file of zero bytes.
    std::ofstream(dir + "/empty.jpg").close();
    EXPECT_EQ(kx_player_decode_jpeg_file((dir + "/empty.jpg").c_str(), frame), -3);
    // The temporary stream is destroyed at the end of this statement, which flushes the 300 bytes
    // before the decoder opens the file.
    std::ofstream(dir + "/garbage.jpg") << std::string(300, 'x');
    EXPECT_EQ(kx_player_decode_jpeg_file((dir + "/garbage.jpg").c_str(), frame), -2);
    AVFrame* picture = makePicture(AV_PIX_FMT_NV12, 64, 48, 90);
    ASSERT_EQ(kx_player_frame_save_jpeg(picture, (dir + "/saved.jpg").c_str()), 0);
    EXPECT_EQ(kx_player_frame_save_jpeg(picture, (dir + "/no/such/dir.jpg").c_str()), -3);
    // The same frame is used again after the failed decodes, so a failure must leave it fit for
    // another call.
    ASSERT_EQ(kx_player_decode_jpeg_file((dir + "/saved.jpg").c_str(), frame), 0);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 48);
    // One file serves as both upper and lower picture, so the result is 48 + 48 = 96 rows high.
    EXPECT_EQ(kx_player_jpeg_stack_files((dir + "/saved.jpg").c_str(), (dir + "/saved.jpg").c_str(),
                                         (dir + "/stacked.jpg").c_str()),
              0);
    ASSERT_EQ(kx_player_decode_jpeg_file((dir + "/stacked.jpg").c_str(), frame), 0);
    EXPECT_EQ(frame->height, 96);
    av_frame_free(&frame);
    av_frame_free(&picture);
}

}  // namespace
