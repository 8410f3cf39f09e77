/*
 * Checks the FFmpeg-based player decoder against the ffmpeg and ffprobe programs, which both make
 * the fixtures and give the expected answers. A fixture is encoded into a temporary folder, cut
 * into packets by a demultiplexer, a parser or fixed-size chunks, and sent to the decoder, whose
 * output is read from a frame queue. Opening the decoder and giving it a queue come before the
 * first receive; each frame received is then reserved, committed and popped by the test itself.
 * The remaining tests cover result codes, the drain at the end of a stream, reopening, and
 * snapshots written as JPEG.
 */
#include "player/codec/kxplayerdecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "util/crypto/kxwmd5.h"
#include "player/codec/kxplayercodec.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace {

// Makes a fixture with the ffmpeg program; the path, or empty when ffmpeg failed.
std::string makeFixture(const std::string& dir, const std::string& name,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    // The caller's options come before the path because ffmpeg applies output options to the file
    // that follows them.
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string path = dir + "/" + name;
    argv.push_back(path);
    const testenv::ProcessResult result = testenv::runProcess(argv);
    // A failed run gives an empty string rather than a path, so callers assert on it before they
    // read the fixture.
    return result.exitCode == 0 ? path : std::string();
}

// Encodes six 96x64 test pictures at 10 per second as a bare elementary stream. The "-bf 2" allows
// B-frames, so packets can arrive in a different order from the pictures shown, which makes the
// decoder's output order worth checking. The container name follows the encoder: "libx264" gives
// "h264", anything else "hevc".
std::string makeVideo(const std::string& dir, const std::string& encoder, const std::string& name) {
    return makeFixture(
        dir, name,
        {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10", "-frames:v", "6", "-pix_fmt", "yuv420p",
         "-c:v", encoder, "-bf", "2", "-f", encoder == "libx264" ? "h264" : "hevc"});
}

// Splits an elementary stream into packets with FFmpeg's parser, as a demultiplexer would.
std::vector<std::vector<uint8_t>> splitPackets(const std::string& bytes, AVCodecID codec) {
    std::vector<std::vector<uint8_t>> packets;
    AVCodecParserContext* parser = av_parser_init(codec);
    const AVCodec* decoder = avcodec_find_decoder(codec);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    // FFmpeg's parsers may read a little past the end of their input, so zeroed padding follows
    // the real bytes. The count in "left" still covers the real bytes only, so the padding is
    // never parsed as data.
    input.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = input.data();
    int left = static_cast<int>(bytes.size());
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // One call may use up input without completing a packet, or complete one and leave input
        // over, so the position moves by the bytes used and not by the packet's size.
        const int used = av_parser_parse2(parser, context, &out, &outSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (outSize > 0) {
            // The output pointer refers to memory of the parser or of the input, so the bytes are
            // copied before the next call.
            packets.emplace_back(out, out + outSize);
        }
        // Running out of input is not enough to stop: the parser may still hold the last packet.
        // The next call then has a size of 0, which makes it hand that packet out, and the loop
        // ends once such a call returns nothing.
        if (left == 0 && outSize == 0) {
            break;
        }
    }
    av_parser_close(parser);
    avcodec_free_context(&context);
    return packets;
}

// Reads the packets of a file with FFmpeg's demultiplexer.
std::vector<std::vector<uint8_t>> demuxPackets(const std::string& path) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* input = nullptr;
    // A file that cannot be opened gives an empty list, which the caller has to check for.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) {
        return packets;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // The packet's data is released by the unref below, so it is copied first.
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

// MD5 of the planes packed without padding, as framemd5 prints it.
std::string packedMd5(const AVFrame* frame) {
    // Alignment 1 means rows without padding. A 96x64 yuv420p picture takes 96*64 + 2*(48*32) =
    // 9216 bytes, whatever line size the decoder chose; padding bytes would otherwise change the
    // digest.
    const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format),
                                              frame->width, frame->height, 1);
    std::vector<uint8_t> packed(static_cast<size_t>(size));
    av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize,
                            static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                            1);
    // 32 hexadecimal digits and the terminating zero.
    char hex[33] = {};
    KXWMd5Hex(packed.data(), size, hex);
    return hex;
}

// Decodes the file with the ffmpeg program and keeps the last field of each line that is neither
// empty nor a "#" header. That field is the picture's MD5, so the list has one entry per picture
// in output order.
std::vector<std::string> framemd5Lines(const std::string& path) {
    const testenv::ProcessResult result = testenv::runProcess(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "framemd5", "-"});
    std::vector<std::string> md5s;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            md5s.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    return md5s;
}

// Feeds every packet and drains; the MD5 of each decoded picture in output order.
struct DecodeRun {
    std::vector<std::string> md5s;
    // Counts the end codes over the whole run, including the extra receive after the drain, so an
    // end reported twice shows up as 2.
    int drainedResults = 0;
    int agains = 0;
};

// Sends the packets one by one and takes every ready picture after each, then announces the end
// and receives until the drain is done. An empty "jpeg" path means that no snapshot is written.
DecodeRun decodeAll(KXPlayerDecoderFFMpeg& decoder, KXPlayerFrameQueue& queue,
                    const std::vector<std::vector<uint8_t>>& packets, const std::string& jpeg) {
    DecodeRun run;
    auto take = [&](int result) {
        if (result == KX_DECODER_FRAME) {
            // ReceiveFrame leaves the picture in a slot that is not yet committed, so Reserve
            // returns that same slot and its planes can be hashed.
            KXPlayerFrameSlot* slot = queue.Reserve(0);
            run.md5s.push_back(packedMd5(slot->frame));
            queue.Commit();
            // The snapshot is taken once, from the first picture, after its commit and before it
            // is popped.
            if (!jpeg.empty() && run.md5s.size() == 1) {
                EXPECT_EQ(decoder.ConvertToJPG(jpeg.c_str()), 0);
            }
            queue.PopFront();
        } else if (result == KX_DECODER_DRAINED) {
            ++run.drainedResults;
        } else if (result == KX_DECODER_AGAIN) {
            ++run.agains;
        }
        return result;
    };
    // Numbers the packets in the order they are fed, which with B-frames need not be the order of
    // display. The comparison therefore rests on the order of the digests and not on these values.
    int64_t pts = 0;
    for (const auto& packet : packets) {
        KXPlayerPacket p{packet.data(), static_cast<int32_t>(packet.size()), pts++};
        // AGAIN means the packet was not taken: a frame has to be received first, and then the
        // same packet is offered again. Skipping the retry would lose that packet.
        while (decoder.SendPacket(&p) == KX_DECODER_AGAIN) {
            take(decoder.ReceiveFrame());
        }
        while (take(decoder.ReceiveFrame()) == KX_DECODER_FRAME) {
        }
    }
    EXPECT_EQ(decoder.EndOfStream(), 0);
    // The limit of 100 receives keeps a decoder that never finishes draining from hanging the
    // test; the missing end code then fails the caller's check.
    for (int i = 0; i < 100 && decoder.DrainState() != KX_DECODER_DRAIN_DONE; ++i) {
        take(decoder.ReceiveFrame());
    }
    take(decoder.ReceiveFrame());  // after the end: nothing more, no second end code
    return run;
}

class DecoderPeerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DecoderPeerTest, EveryFrameMatchesFfmpegFramemd5) {
    // Every picture of an H.264/H.265 fixture decodes to the planes ffmpeg decodes, in order;
    // the end code comes once after the last picture; a snapshot opens in ffprobe at size.
    const std::string encoder = GetParam();
    const std::string dir = testenv::makeTempDir("video");
    const std::string fixture = makeVideo(dir, encoder, "clip");
    ASSERT_FALSE(fixture.empty());
    const bool hevc = encoder == "libx265";
    const auto packets = demuxPackets(fixture);
    ASSERT_FALSE(packets.empty());
    KXPlayerDecoderFFMpeg decoder;
    // Codec numbers here are the player's own: 100 opens H.264 and 101 H.265.
    ASSERT_EQ(decoder.Open(hevc ? 101 : 100, nullptr, 0, 96, 64, 0, 0, 0, 0, 0), 0);
    KXPlayerFrameQueue queue(4, 0);
    queue.SetDeferredRelease(1);
    decoder.SetFrameQueue(&queue);
    const std::string jpeg = dir + "/snapshot";
    const DecodeRun run = decodeAll(decoder, queue, packets, jpeg);
    const std::vector<std::string> expected = framemd5Lines(fixture);
    // The fixture was made with exactly six pictures, so an ffmpeg run that failed or fell short
    // is caught here, before the two lists are compared.
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(run.md5s, expected);
    EXPECT_EQ(run.drainedResults, 1);
    const testenv::ProcessResult probe =
        testenv::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0", jpeg});
    EXPECT_EQ(probe.out, "mjpeg,96,64,yuvj420p\n");
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderPeerTest, ::testing::Values("libx264", "libx265"));

TEST(DecoderPeer, ResultCodesWithoutFramesOrSlots) {
    // An empty packet is accepted and ignored; no free slot gives -1 without touching the
    // decoder; an unknown codec or one FFmpeg cannot decode does not open.
    KXPlayerDecoderFFMpeg decoder;
    KXPlayerPacket empty{nullptr, 0, 0};
    EXPECT_EQ(decoder.SendPacket(&empty), KX_DECODER_FAILED);  // not open
    EXPECT_EQ(decoder.Open(103, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(decoder.Open(221, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    // The two refused opens above must leave the object usable, since this one succeeds on the
    // same decoder.
    ASSERT_EQ(decoder.Open(100, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(decoder.SendPacket(&empty), KX_DECODER_OK);
    EXPECT_EQ(decoder.ReceiveFrame(), KX_DECODER_FAILED);  // no frame queue
    // One committed slot is enough to fill a queue of size 2, so the next receive finds no free
    // slot.
    KXPlayerFrameQueue full(2, 0);
    full.Reserve(0);
    full.Commit();
    decoder.SetFrameQueue(&full);
    EXPECT_EQ(decoder.ReceiveFrame(), KX_DECODER_FAILED);
    KXPlayerFrameQueue queue(3, 0);
    decoder.SetFrameQueue(&queue);
    // With room in the queue the call reaches the decoder, which has had no data yet and asks for
    // input.
    EXPECT_EQ(decoder.ReceiveFrame(), KX_DECODER_AGAIN);
    EXPECT_EQ(decoder.EndOfStream(), 0);
    EXPECT_EQ(decoder.ReceiveFrame(), KX_DECODER_DRAINED);
    // The end is reported once; a further receive gives OK and not a second DRAINED.
    EXPECT_EQ(decoder.ReceiveFrame(), KX_DECODER_OK);
    // Garbage that the decoder refuses is "any other failure" at the owner, never a frame.
    decoder.Flush();
    const std::vector<uint8_t> garbage = {0, 0, 0, 1, 0x7f, 0xff, 0xff, 0xff};
    KXPlayerPacket bad{garbage.data(), static_cast<int32_t>(garbage.size()), 0};
    // The refusal may come at the send or only later, so both results are accepted here. What must
    // hold is that no frame comes out.
    const int sent = decoder.SendPacket(&bad);
    EXPECT_TRUE(sent == KX_DECODER_OK || sent == KX_DECODER_FAILED) << sent;
    EXPECT_NE(decoder.ReceiveFrame(), KX_DECODER_FRAME);
}

struct AudioCase {
    const char* name;
    int32_t codec;
    std::vector<std::string> args;  // ffmpeg output options
    AVCodecID parser;               // AV_CODEC_ID_NONE: fixed-size chunks
    int32_t sampleRate;             // given to Open (0: none)
    // Needed where the bit width cannot be told from the data. G.726 at 32 kbit/s and 8000 samples
    // per second has 32000 / 8000 = 4 bits per sample; the other cases pass 0.
    int32_t bitsPerCodedSample;
};

TEST(DecoderPeer, AudioComesOutAsInterleavedS16) {
    // mu-law, A-law, AAC (planar float inside FFmpeg), G.722 and G.726 fixtures decode into
    // interleaved 16-bit slots with the stream's rate and channels.
    const std::string dir = testenv::makeTempDir("audio");
    const AudioCase cases[] = {
        {"mulaw", 211, {"-c:a", "pcm_mulaw", "-f", "mulaw"}, AV_CODEC_ID_NONE, 8000, 0},
        {"alaw", 210, {"-c:a", "pcm_alaw", "-f", "alaw"}, AV_CODEC_ID_NONE, 0, 0},
        {"aac", 200, {"-c:a", "aac", "-f", "adts"}, AV_CODEC_ID_AAC, 0, 0},
        {"g722", 230, {"-ar", "16000", "-c:a", "g722", "-f", "g722"}, AV_CODEC_ID_NONE, 16000, 0},
        {"g726", 231, {"-c:a", "g726", "-b:a", "32k", "-f", "g726"}, AV_CODEC_ID_NONE, 8000, 4},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same mono tone of 0.3 s at 8000 Hz, which is 2400 samples.
        // The case's own options follow the input, so they act on the output; G.722 is resampled
        // to 16000 Hz that way.
        std::vector<std::string> args = {
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "0.3", "-ac", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string fixture = makeFixture(dir, c.name, args);
        ASSERT_FALSE(fixture.empty());
        const std::string bytes = testenv::readFile(fixture);
        std::vector<std::vector<uint8_t>> packets;
        if (c.parser != AV_CODEC_ID_NONE) {
            packets = splitPackets(bytes, c.parser);
        } else {
            // These formats have no packet headers, so the bytes can be cut at any multiple of
            // 160. The last chunk may be shorter, which the min keeps within the data.
            for (size_t at = 0; at < bytes.size(); at += 160) {
                packets.emplace_back(bytes.begin() + at,
                                     bytes.begin() + std::min(bytes.size(), at + 160));
            }
        }
        KXPlayerDecoderFFMpeg decoder;
        // A-law and AAC pass a rate of 0 and are still expected to come out at 8000 Hz, so this
        // also covers the decoder finding the rate by itself.
        ASSERT_EQ(
            decoder.Open(c.codec, nullptr, 0, 0, 0, c.sampleRate, 1, 0, 0, c.bitsPerCodedSample),
            0);
        KXPlayerFrameQueue queue(4, 0);
        decoder.SetFrameQueue(&queue);
        int samples = 0;
        for (const auto& packet : packets) {
            KXPlayerPacket p{packet.data(), static_cast<int32_t>(packet.size()), 0};
            decoder.SendPacket(&p);
            while (decoder.ReceiveFrame() == KX_DECODER_FRAME) {
                KXPlayerFrameSlot* slot = queue.Reserve(0);
                EXPECT_EQ(slot->format, KX_PLAYER_SAMPLEFMT_S16);
                EXPECT_EQ(slot->frame->format, AV_SAMPLE_FMT_S16);
                EXPECT_EQ(slot->bitsPerSample, 16);
                EXPECT_EQ(slot->channels, 1);
                EXPECT_EQ(slot->sampleRate, c.codec == 230 ? 16000 : 8000);
                // Two bytes per sample and one channel: the line size must be the exact size of
                // the sound, with no padding counted in.
                EXPECT_EQ(slot->frame->linesize[0], 2 * slot->samples);
                samples += slot->samples;
            }
        }
        // A floor well below the 2400 samples of the tone, because the stream is never ended here
        // and a codec may keep its last samples back.
        EXPECT_GT(samples, 1000);
    }
}

TEST(DecoderPeer, EndOfStreamKeepsThePacketsAlreadyTaken) {
    // The end of the stream announced while the decoder still holds a frame to hand out and has
    // taken the next packet: both packets still come out as sound before the end is reported.
    const std::string dir = testenv::makeTempDir("drain");
    const std::string fixture =
        makeFixture(dir, "aac",
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "0.5", "-ac",
                     "1", "-c:a", "aac", "-f", "adts"});
    ASSERT_FALSE(fixture.empty());
    const std::vector<std::vector<uint8_t>> packets =
        splitPackets(testenv::readFile(fixture), AV_CODEC_ID_AAC);
    // The case needs a last packet and one before it, sent back to back.
    ASSERT_GE(packets.size(), 2u);
    KXPlayerDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Open(200, nullptr, 0, 0, 0, 0, 1, 0, 0, 0), 0);
    KXPlayerFrameQueue queue(4, 0);
    decoder.SetFrameQueue(&queue);
    // The timestamps of the frames received, in order. Each packet carries its own number, so a
    // lost packet shows as a missing entry.
    std::vector<int64_t> heard;
    auto take = [&] {
        const int result = decoder.ReceiveFrame();
        if (result == KX_DECODER_FRAME) {
            heard.push_back(queue.Reserve(0)->pts);
            queue.Commit();
            queue.PopFront();
        }
        return result;
    };
    int64_t pts = 0;
    for (const auto& packet : packets) {
        KXPlayerPacket p{packet.data(), static_cast<int32_t>(packet.size()), pts++};
        while (decoder.SendPacket(&p) == KX_DECODER_AGAIN) {
            take();
        }
        // The last two packets go in with no frame taken between them, as when the player's
        // sound queue is full.
        if (pts < static_cast<int64_t>(packets.size()) - 1) {
            // By now pts is one past the packet just sent. With 5 packets, this runs after numbers
            // 0 to 2 (pts 1 to 3, below 4) and is skipped after 3 and 4, so the decoder goes into
            // the end of the stream with frames still to hand out.
            while (take() == KX_DECODER_FRAME) {
            }
        }
    }
    EXPECT_EQ(decoder.EndOfStream(), 0);
    int result = KX_DECODER_FRAME;
    // Only DRAINED ends the loop early; any other result is passed over, and the limit keeps a
    // missing end code from looping forever.
    for (int i = 0; i < 100 && result != KX_DECODER_DRAINED; ++i) {
        result = take();
    }
    EXPECT_EQ(result, KX_DECODER_DRAINED);
    EXPECT_EQ(decoder.DrainState(), KX_DECODER_DRAIN_DONE);
    ASSERT_EQ(heard.size(), packets.size());
    // pts was advanced after the last packet, so that packet's number is pts - 1. Together with
    // the count above it shows that the final packet was heard.
    EXPECT_EQ(heard.back(), pts - 1);
}

TEST(DecoderPeer, MulawWithoutFormatOpensAt16kMono) {
    // Codec 211 without a format record opens at 16 000 Hz mono; 8000 Hz asks for a reopen.
    KXPlayerDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Open(211, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(decoder.Context()->sample_rate, 16000);
    EXPECT_EQ(decoder.Context()->ch_layout.nb_channels, 1);
    // The decoder's own bit rate is passed back in these calls, so only the changed codec or
    // sample rate can be what asks for a reopen.
    EXPECT_EQ(decoder.NeedsReopen(211, 16000, 1, decoder.Context()->bit_rate), 0);
    EXPECT_EQ(decoder.NeedsReopen(211, 8000, 1, decoder.Context()->bit_rate), 1);
    EXPECT_EQ(decoder.NeedsReopen(210, 16000, 1, decoder.Context()->bit_rate), 1);
}

TEST(DecoderPeer, JpegFromNv12AndYuv422p) {
    // ConvertToJPG writes 4:2:0 JPEG for NV12 and 4:2:2 for YUV422P, as ffprobe reads them, in
    // a JPEG's full range; a hardware slot without a sample fails.
    const std::string dir = testenv::makeTempDir("snap");
    const struct {
        int format;
        const char* expected;
    } cases[] = {{AV_PIX_FMT_NV12, "mjpeg,80,48,yuvj420p\n"},
                 {AV_PIX_FMT_YUV422P, "mjpeg,80,48,yuvj422p\n"}};
    for (const auto& c : cases) {
        KXPlayerFrameQueue queue(2, 0);
        KXPlayerFrameSlot* slot = queue.Reserve(0);
        slot->frame->format = c.format;
        slot->frame->width = 80;
        slot->frame->height = 48;
        // FFmpeg works out the plane sizes from the format, width and height, so all three are set
        // before the buffer is allocated.
        ASSERT_EQ(av_frame_get_buffer(slot->frame, 0), 0);
        av_frame_make_writable(slot->frame);
        // A flat picture lets the average luma read back from the JPEG be compared with a single
        // number.
        std::fill(slot->frame->buf[0]->data, slot->frame->buf[0]->data + slot->frame->buf[0]->size,
                  100);
        queue.Commit();
        const std::string path = dir + "/p" + std::to_string(c.format);
        ASSERT_EQ(KXPlayerDecoder::ConvertSlotToJPG(queue.Front(), path.c_str()), 0);
        const testenv::ProcessResult probe =
            testenv::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_name,width,height,pix_fmt", "-of", "csv=p=0", path});
        EXPECT_EQ(probe.out, c.expected);
        // The decoder's samples are studio range and a JPEG's are full range: luma 100 becomes
        // (100 - 16) * 255 / 219 = 97.8. Taken over unchanged it would read back as 100.
        const testenv::ProcessResult luma = testenv::runProcess(
            {"ffmpeg", "-v", "error", "-i", path, "-pix_fmt", "gray", "-f", "rawvideo", "-"});
        // Gray raw video has one byte per pixel, so a full picture is 80 * 48 = 3840 bytes.
        // Checking this first also keeps the average below from dividing by zero.
        ASSERT_EQ(luma.out.size(), 80u * 48);
        double sum = 0;
        for (unsigned char v : luma.out) {
            sum += v;
        }
        // The tolerance leaves room for rounding and JPEG loss: 97.0 to 98.6 passes, while an
        // unconverted 100 fails.
        EXPECT_NEAR(sum / static_cast<double>(luma.out.size()), 97.8, 0.8);
    }
    KXPlayerFrameSlot hardware{};
    // Only the kind is set, so the slot claims to hold an object but has none to convert.
    hardware.kind = KX_PLAYER_SLOT_KIND_OBJECT;
    EXPECT_EQ(KXPlayerDecoder::ConvertSlotToJPG(&hardware, (dir + "/hw").c_str()), -1);
}

}  // namespace
