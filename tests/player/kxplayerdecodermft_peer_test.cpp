/*
 * Checks the H.264 hardware decoder against FFmpeg's software decoder: clips made by ffmpeg go
 * through both, and the device pictures, once read back, must equal the software ones byte for
 * byte as unpadded NV12. The tests that decode prepare the decoder in the order Init,
 * SetD3DManager, SelectOutputFormat, SetFrameQueue, and only then send packets. Feeder drives two
 * of them: it sends access units, empties the frame queue and records pictures and counters, which
 * the test compares afterwards. The absent-device test works on the shared decode setting instead
 * and needs no device, while the fixture's tests are skipped where no Vulkan device opens.
 */
#include "player/codec/kxplayerdecodermft.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "platform/hwdecode.h"
#include "platform/hwframe.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerhwsample.h"
#include "player/engine/kxplayerframequeue.h"
#include "tests/player/es_fixtures.h"
#include "tests/player/hw_upload_backend.h"
#include "tests/support/log_capture.h"

namespace {

using hwfix::Frame;

// The bytes of an NV12 picture without row padding.
std::string nv12Bytes(const AVFrame* f) {
    // Rows are copied one at a time because linesize may be larger than the width; copying whole
    // planes would bring padding into the comparison.
    std::string bytes;
    for (int y = 0; y < f->height; ++y) {
        bytes.append(reinterpret_cast<const char*>(f->data[0] + y * f->linesize[0]), f->width);
    }
    // The chroma plane has half the rows, rounded up, and interleaves U and V, so a row of an
    // even-width picture is again width bytes. 640x360 gives 230400 bytes of luma and 180 * 640 =
    // 115200 of chroma, 345600 in all.
    for (int y = 0; y < (f->height + 1) / 2; ++y) {
        bytes.append(reinterpret_cast<const char*>(f->data[1] + y * f->linesize[1]), f->width);
    }
    return bytes;
}

// An H.264 elementary stream of `frames` test pictures at that size, made by ffmpeg.
std::string makeClip(const std::string& dir, const std::string& name, const std::string& size,
                     int frames) {
    // The raw stream has no container, so two clips can be joined by appending their bytes, and it
    // carries no packet times, which Feeder therefore makes up. Callers assert that the result is
    // not empty before they decode it.
    return esfix::ffmpegMake(
        dir, name,
        {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
         std::to_string(frames), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264"});
}

// The pictures of a stream decoded in software, as NV12 bytes.
std::vector<std::string> softwareDecode(const std::vector<esfix::AccessUnit>& units) {
    std::vector<std::string> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // A single thread keeps frame threading, and the output delay it adds, out of the reference
    // decode.
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    Frame frame(av_frame_alloc());
    Frame nv12(av_frame_alloc());
    // Runs until the decoder wants more input or has ended. Calling it after each packet leaves
    // the decoder room for the next one, so the send needs no retry.
    auto take = [&] {
        while (avcodec_receive_frame(context, frame.get()) == 0) {
            hwfix::toNv12(frame.get(), nv12.get());
            pictures.push_back(nv12Bytes(nv12.get()));
        }
    };
    for (const esfix::AccessUnit& unit : units) {
        // The data is copied into a packet of FFmpeg's own because decoders may read past the end
        // of the input, and av_new_packet allocates the padding for that.
        av_new_packet(packet, static_cast<int>(unit.bytes.size()));
        std::memcpy(packet->data, unit.bytes.data(), unit.bytes.size());
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        take();
    }
    // A null packet starts draining. Without it the pictures still held for reordering would be
    // missing from the reference and the counts would not match.
    avcodec_send_packet(context, nullptr);
    take();
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// width and height are those of the read-back frame, slotWidth and slotHeight those the decoder
// wrote into the queue slot. The two can differ: a 360-line picture may sit in a slot that says
// 368.
struct Picture {
    std::string nv12;
    int width;
    int height;
    int slotWidth;
    int slotHeight;
    int64_t pts;
};

// Feeds the decoder through its frame queue as the program does: a refused packet is kept and
// given again after the pictures are taken. Pictures are read back and popped.
class Feeder {
public:
    // The decoder is borrowed and must outlive the Feeder, so tests declare it first.
    explicit Feeder(KXPlayerDecoderMFT* decoder) : decoder_(decoder) {
        decoder_->SetFrameQueue(&queue_);
    }
    // Detaches the queue while it still exists; queue_ is destroyed right after this body.
    ~Feeder() { decoder_->SetFrameQueue(nullptr); }

    // Times start again at 0 with each call and are raised before use, so packets get 40, 80, 120
    // and so on, the millisecond spacing of 25 pictures a second. The ASSERT inside leaves only
    // this function, not the calling test.
    void feed(const std::vector<esfix::AccessUnit>& units) {
        int64_t pts = 0;
        for (const esfix::AccessUnit& unit : units) {
            KXPlayerPacket packet{unit.bytes.data(), static_cast<int32_t>(unit.bytes.size()),
                                  pts += 40};
            // Pictures are taken only when a packet is refused, so the decoder does refuse.
            for (int tries = 0; tries < 50; ++tries) {
                // The same packet is offered again after each refusal. If all 50 tries are refused
                // the loop moves on to the next unit, which shows as accepted being smaller than
                // the number of units.
                const int sent = decoder_->SendPacket(&packet);
                if (sent == KX_DECODER_AGAIN) {
                    ++refused;
                    take();
                    continue;
                }
                ASSERT_EQ(sent, KX_DECODER_OK);
                ++accepted;
                break;
            }
        }
    }
    // EndOfStream, then ReceiveFrame until 2; the results after the first 2 are kept too.
    void finish() {
        decoder_->EndOfStream();
        // The bound turns a decoder that never reports its end into a test failure instead of a
        // hang. Results 0 and 1 both continue the loop; a negative one fails at once.
        for (int i = 0; i < 500; ++i) {
            const int result = receiveOne();
            if (result == KX_DECODER_DRAINED) {
                ++drainedReports;
                for (int after = 0; after < 3; ++after) {
                    // Calls the decoder directly, not through receiveOne, so that the raw results
                    // are kept and a repeated 2 would be seen.
                    afterDrain.push_back(decoder_->ReceiveFrame());
                }
                return;
            }
            ASSERT_GE(result, 0);
        }
        FAIL() << "no end of the stream";
    }

    std::vector<Picture> pictures;
    int refused = 0;
    int accepted = 0;
    int drainedReports = 0;
    std::vector<int> afterDrain;
    // Called after the read-back and before the pop, while the slot still holds its picture; the
    // slot must not be kept beyond the call.
    std::function<void(KXPlayerFrameSlot*)> onSlot;

private:
    int receiveOne() {
        // A changed output type is reported as KX_DECODER_OK with no picture, and only the higher
        // count tells it from "needs more input". Passing that 0 on would end the loop in take()
        // with a picture still waiting.
        const int before = decoder_->GetOutputTypeCount();
        const int result = decoder_->ReceiveFrame();
        if (result == KX_DECODER_FRAME) {
            // The picture is in the queue only after Commit, so Back() must come second. Since
            // each picture is popped below before the next is received, Back() and Front() are the
            // same slot here.
            queue_.Commit();
            KXPlayerFrameSlot* slot = queue_.Back();
            EXPECT_EQ(slot->kind, KX_PLAYER_SLOT_KIND_OBJECT);
            auto* hardware = dynamic_cast<KXPlayerHwSampleObject*>(slot->object);
            EXPECT_NE(hardware, nullptr);
            Frame readBack(av_frame_alloc());
            if (hardware != nullptr && hardware->Sample()->readBack(readBack.get()) == 0) {
                pictures.push_back(Picture{nv12Bytes(readBack.get()), readBack->width,
                                           readBack->height, slot->width, slot->height, slot->pts});
            } else {
                ADD_FAILURE() << "no read-back";
            }
            if (onSlot) {
                onSlot(slot);
            }
            if (queue_.Front() != nullptr) {
                queue_.PopFront();
            }
        } else if (result == KX_DECODER_OK && decoder_->GetOutputTypeCount() != before) {
            return receiveOne();  // the stream changed: the picture comes next
        }
        return result;
    }
    void take() {
        // The body is empty because receiveOne stores the picture itself. The loop ends at the
        // first result that is not a picture, or after 100 pictures.
        for (int i = 0; i < 100 && receiveOne() == KX_DECODER_FRAME; ++i) {
        }
    }

    KXPlayerDecoderMFT* decoder_;
    KXPlayerFrameQueue queue_{4, -1};
};

// Stands for a display that offers NV12 alone; SelectOutputFormat returns the chosen entry as a
// signed number.
constexpr int32_t kOnlyNv12[] = {static_cast<int32_t>(platform::kHwFormatNV12)};

// Changes the decode setting for one scope. The destructor puts the old one back even when a
// failed ASSERT leaves the test early, so later tests do not inherit it.
class HwDecodeSettingScope {
public:
    // The old setting is read in the initialiser list, before the body replaces it.
    explicit HwDecodeSettingScope(const char* setting) : saved_(platform::hwDecodeSetting()) {
        EXPECT_EQ(platform::hwSetDecodeSetting(setting), 0) << setting;
    }
    ~HwDecodeSettingScope() { platform::hwSetDecodeSetting(saved_.c_str()); }

private:
    std::string saved_;
};

bool pathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// The first two rows apply only on a machine without the device in question, since Init could
// succeed there otherwise. "none" applies everywhere, so at least one row runs.
TEST(KXPlayerDecoderMFTAbsentDevice, InitFailsWithTheEnumerationLine) {
    // Where no decoding device opens, Init logs the enumeration line with a count of 0 and
    // fails, for a named render node that is not there and for "auto"; "none" opens nothing.
    const struct {
        const char* setting;
        bool applies;
        const char* reason;
    } cases[] = {
        {"vaapi:/dev/dri/renderD128", !pathExists("/dev/dri/renderD128"), "device open failed"},
        {"auto", !platform::hwDecodeAvailable(AV_CODEC_ID_H264), ""},
        {"none", true, "switched off"},
    };
    int ran = 0;
    for (const auto& c : cases) {
        if (!c.applies) {
            continue;
        }
        ++ran;
        // Declared before the decoder, so the decoder is destroyed while this setting is still in
        // force. The log capture likewise has to exist before Init writes its line.
        HwDecodeSettingScope setting(c.setting);
        testenv::LogCapture log;
        KXPlayerDecoderMFT decoder;
        EXPECT_EQ(decoder.Init(100, 1920, 1088), -1) << c.setting;
        EXPECT_TRUE(log.contains("KXPlayerDecoderMFT::Init MFTEnum hr:0, MumMFTs:0 \n"))
            << c.setting << ": " << log.text();
        EXPECT_FALSE(decoder.HasTransform());
        EXPECT_NE(platform::hwLastDecodeError().find(c.reason), std::string::npos)
            << c.setting << ": " << platform::hwLastDecodeError();
    }
    ASSERT_GT(ran, 0) << "this machine has a decoding device at every setting";
    // "none" never opens a device, even where one would open.
    HwDecodeSettingScope none("none");
    EXPECT_EQ(platform::hwOpenDecodeDevice(AV_CODEC_ID_H264), nullptr);
    EXPECT_FALSE(platform::hwDecodeAvailable(AV_CODEC_ID_H264));
    // A device type without a path and an unknown type are both refused, and a refused value
    // leaves the earlier setting, "none", in place.
    EXPECT_EQ(platform::hwSetDecodeSetting("vaapi:"), -1);
    EXPECT_EQ(platform::hwSetDecodeSetting("opencl"), -1);
    EXPECT_EQ(platform::hwDecodeSetting(), "none");
}

class KXPlayerDecoderMFTLavapipe : public ::testing::Test {
protected:
    void SetUp() override {
        AVBufferRef* device = hwfix::openVulkan();
        if (device == nullptr) {
            GTEST_SKIP() << "lavapipe's Vulkan device does not open (mesa-vulkan-drivers)";
        }
        // The local reference is dropped right after this, yet the tests go on using the device
        // through the manager, so the manager has to hold a reference of its own.
        manager_ = std::make_unique<platform::HwDeviceManager>(device);
        av_buffer_unref(&device);
        dir_ = testenv::makeTempDir("mft");
    }
    std::vector<esfix::AccessUnit> unitsOf(const std::string& stream) {
        esfix::Bytes config;
        return esfix::accessUnits(stream, false, &config);
    }

    // Members are destroyed in reverse order, so the manager goes before the backend scope.
    // Decoders are locals of the test bodies and are gone before either.
    hwfix::BackendScope backend_;
    std::unique_ptr<platform::HwDeviceManager> manager_;
    std::string dir_;
};

TEST_F(KXPlayerDecoderMFTLavapipe, SetUpRefusesOtherCodecsAndDisplaysWithoutNv12) {
    // Only H.264 is taken; a display without NV12 gets no output type, the device manager is
    // taken back, and the input type is set again.
    KXPlayerDecoderMFT other;
    // Init takes codec 100 as H.264, as the other tests use it; 101 must be refused and leave no
    // transform behind.
    EXPECT_EQ(other.Init(101, 1280, 720), -1);
    EXPECT_FALSE(other.HasTransform());

    KXPlayerDecoderMFT decoder;
    ASSERT_EQ(decoder.Init(100, 640, 360), 0);
    ASSERT_EQ(decoder.SetD3DManager(manager_.get()), 0);
    EXPECT_EQ(decoder.IsDeviceManagerSet(), 1);
    const int32_t noNv12[] = {static_cast<int32_t>(platform::hwFourCC('Y', 'V', '1', '2')),
                              static_cast<int32_t>(platform::hwFourCC('Y', 'U', 'Y', '2'))};
    EXPECT_EQ(decoder.SelectOutputFormat(noNv12, 2), 0);
    EXPECT_EQ(decoder.IsDeviceManagerSet(), 0);
    EXPECT_EQ(decoder.GetOutputSubtype(), 0u);
    EXPECT_EQ(decoder.SelectOutputFormat(nullptr, 0), 0);

    // A fresh decoder is used because the refusal above took the device manager away from the
    // first one.
    KXPlayerDecoderMFT accepted;
    ASSERT_EQ(accepted.Init(100, 640, 360), 0);
    ASSERT_EQ(accepted.SetD3DManager(manager_.get()), 0);
    EXPECT_EQ(accepted.SelectOutputFormat(kOnlyNv12, 1), static_cast<int32_t>(kOnlyNv12[0]));
    EXPECT_EQ(accepted.GetOutputSubtype(), platform::kHwFormatNV12);
    EXPECT_EQ(accepted.IsDeviceManagerSet(), 1);
    EXPECT_EQ(accepted.SetD3DManager(nullptr), -1);
}

TEST_F(KXPlayerDecoderMFTLavapipe, DevicePicturesReadBackAsTheSoftwareDecode) {
    // Every picture arrives as a slot of kind 1 whose NV12 read-back equals the software decode
    // byte for byte; the slot carries the size given to Init; EndOfStream gives the rest, then
    // 2 once; refused packets come back as -80 and are taken when offered again.
    const std::string stream = makeClip(dir_, "a.h264", "640x360", 30);
    ASSERT_FALSE(stream.empty());
    const auto units = unitsOf(stream);
    const std::vector<std::string> expected = softwareDecode(units);
    // The reference must be complete first; a short one would make the later comparison
    // meaningless.
    ASSERT_EQ(expected.size(), 30u);

    KXPlayerDecoderMFT decoder;
    ASSERT_EQ(decoder.Init(100, 640, 360), 0);
    ASSERT_EQ(decoder.SetD3DManager(manager_.get()), 0);
    ASSERT_NE(decoder.SelectOutputFormat(kOnlyNv12, 1), 0);
    Feeder feeder(&decoder);
    std::string jpegPath;
    // Only the first picture is written as a JPEG: the path is set on the first call, and later
    // calls find it filled.
    feeder.onSlot = [&](KXPlayerFrameSlot* slot) {
        if (jpegPath.empty()) {
            jpegPath = dir_ + "/snap.jpg";
            EXPECT_EQ(KXPlayerDecoder::ConvertSlotToJPG(slot, jpegPath.c_str()), 0);
        }
    };
    feeder.feed(units);
    feeder.finish();
    // Feeder takes pictures during feeding only after a refusal, so a count of 0 would mean that
    // the retry path was never exercised.
    EXPECT_GT(feeder.refused, 0) << "the decoder never refused a packet";
    EXPECT_EQ(feeder.accepted, static_cast<int>(units.size()));
    EXPECT_EQ(feeder.drainedReports, 1);
    EXPECT_EQ(feeder.afterDrain, (std::vector<int>{0, 0, 0}));
    std::string times;
    for (const Picture& p : feeder.pictures) {
        times += std::to_string(p.pts) + " ";
    }
    ASSERT_EQ(feeder.pictures.size(), expected.size()) << times;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(feeder.pictures[i].width, 640);
        EXPECT_EQ(feeder.pictures[i].height, 360);
        EXPECT_EQ(feeder.pictures[i].slotWidth, 640);
        EXPECT_EQ(feeder.pictures[i].slotHeight, 360);
        // Compared inside EXPECT_TRUE so that a mismatch prints the picture's index and not two
        // strings of 345600 bytes.
        EXPECT_TRUE(feeder.pictures[i].nv12 == expected[i]) << "picture " << i;
    }
    std::string errors;
    // ffprobe reads the file independently of the decoder. The height must be 360, without the
    // rows added by macroblock alignment.
    const auto streams = esfix::ffprobeStreams(jpegPath, "stream=codec_name,width,height", &errors);
    ASSERT_EQ(streams.size(), 1u) << errors;
    EXPECT_EQ(streams[0].at("codec_name"), "mjpeg");
    EXPECT_EQ(streams[0].at("width"), "640");
    EXPECT_EQ(streams[0].at("height"), "360");
}

TEST_F(KXPlayerDecoderMFTLavapipe, SizeChangeKeepsTheDecoderAndAppliesNv12Again) {
    // A stream switching from 640x360 to 1280x720 keeps the decoder; NV12 is applied again and
    // the pictures of both sizes read back as the software decode gives them.
    const std::string small = makeClip(dir_, "s.h264", "640x360", 10);
    const std::string large = makeClip(dir_, "l.h264", "1280x720", 10);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(large.empty());
    const auto units = unitsOf(small + large);
    const std::vector<std::string> expected = softwareDecode(units);
    ASSERT_EQ(expected.size(), 20u);

    KXPlayerDecoderMFT decoder;
    // With no size given, the slot size follows the stream. 360 lines need 22.5 macroblock rows of
    // 16, so 23 are coded and the slot says 368; 720 lines are exactly 45 rows and stay 720.
    ASSERT_EQ(decoder.Init(100, 0, 0), 0);
    ASSERT_EQ(decoder.SetD3DManager(manager_.get()), 0);
    ASSERT_NE(decoder.SelectOutputFormat(kOnlyNv12, 1), 0);
    // Read after SelectOutputFormat, so the first choice of NV12 is already counted and only the
    // change of size can raise the number.
    const int typesBefore = decoder.GetOutputTypeCount();
    Feeder feeder(&decoder);
    feeder.feed(units);
    feeder.finish();
    EXPECT_TRUE(decoder.HasTransform());
    EXPECT_EQ(decoder.GetOutputTypeCount(), typesBefore + 1) << "NV12 applied again once";
    EXPECT_EQ(decoder.GetOutputSubtype(), platform::kHwFormatNV12);
    ASSERT_EQ(feeder.pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const bool first = i < 10;
        EXPECT_EQ(feeder.pictures[i].width, first ? 640 : 1280) << i;
        EXPECT_EQ(feeder.pictures[i].height, first ? 360 : 720) << i;
        // Without a size given to Init the slot carries the coded (macroblock-aligned) size.
        EXPECT_EQ(feeder.pictures[i].slotHeight, first ? 368 : 720) << i;
        EXPECT_TRUE(feeder.pictures[i].nv12 == expected[i]) << "picture " << i;
    }
}

TEST_F(KXPlayerDecoderMFTLavapipe, DumpFrontWritesTheOldestPictureAndPopsIt) {
    // The oldest picture's NV12 bytes go to the file and the slot is popped; an empty queue or a
    // missing path gives -1.
    const std::string stream = makeClip(dir_, "d.h264", "320x240", 3);
    ASSERT_FALSE(stream.empty());
    const auto units = unitsOf(stream);
    KXPlayerDecoderMFT decoder;
    ASSERT_EQ(decoder.Init(100, 320, 240), 0);
    ASSERT_EQ(decoder.SetD3DManager(manager_.get()), 0);
    ASSERT_NE(decoder.SelectOutputFormat(kOnlyNv12, 1), 0);
    // Eight places for three pictures: nothing is popped while decoding, so the queue must hold
    // the whole clip.
    KXPlayerFrameQueue queue(8, -1);
    decoder.SetFrameQueue(&queue);
    EXPECT_EQ(decoder.DumpFront((dir_ + "/none.yuv").c_str()), -1);
    for (const auto& unit : units) {
        KXPlayerPacket packet{unit.bytes.data(), static_cast<int32_t>(unit.bytes.size()), 0};
        ASSERT_EQ(decoder.SendPacket(&packet), 0);
        // Pictures are taken after every packet, so the send is expected to succeed at once, with
        // no retry as in Feeder. Those still held back come out in the loop after EndOfStream.
        while (decoder.ReceiveFrame() == KX_DECODER_FRAME) {
            queue.Commit();
        }
    }
    decoder.EndOfStream();
    for (int i = 0; i < 20; ++i) {
        const int result = decoder.ReceiveFrame();
        if (result == KX_DECODER_DRAINED) {
            break;
        }
        if (result == KX_DECODER_FRAME) {
            queue.Commit();
        }
    }
    ASSERT_EQ(queue.Count(), 3);
    Frame expected(av_frame_alloc());
    // The front picture is read back before DumpFront, which pops it and would leave nothing to
    // compare with.
    ASSERT_EQ(dynamic_cast<KXPlayerHwSampleObject*>(queue.Front()->object)
                  ->Sample()
                  ->readBack(expected.get()),
              0);
    const std::string path = dir_ + "/front.yuv";
    ASSERT_EQ(decoder.DumpFront(path.c_str()), 0);
    EXPECT_EQ(queue.Count(), 2);
    const std::string written = testenv::readFile(path);
    EXPECT_EQ(written.size(), 320u * 240u * 3u / 2u);
    EXPECT_TRUE(written == nv12Bytes(expected.get()));
    EXPECT_EQ(decoder.DumpFront(nullptr), -1);
    // Two pictures are still queued here, so the count of 0 below shows that Close itself emptied
    // the queue.
    decoder.Close();
    EXPECT_EQ(queue.Count(), 0) << "Close empties the frame queue";
    EXPECT_FALSE(decoder.HasTransform());
    // The queue was declared after the decoder and is destroyed first, so the decoder must let go
    // of it here.
    decoder.SetFrameQueue(nullptr);
}

}  // namespace
