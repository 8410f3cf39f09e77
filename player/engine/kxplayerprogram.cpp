/*
 * Carries one program's video and sound from compressed packets to frames released for output.
 * DecodeVideo and DecodeAudio take packets off the MBUFFERs, create or replace decoders as codec
 * records and parameter sets arrive, and commit frames to the frame queues. NoteFirstPts and
 * TryStart set the base pts and start tick, and ReleaseVideo and ReleaseAudio mark slots for the
 * renderer against them, or against the playing sound or an external clock. CheckStarvation
 * bridges gaps with silence or calls Resync, which clears that clock state, so the program has to
 * start again. SendEndOfStream and IsDrained finish a draining stop.
 */
#include "player/engine/kxplayerprogram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "bitstream/kx_paramsets.h"
#include "platform/hwdecode.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerdecoder.h"
#include "player/codec/kxplayerdecodermft.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "player/engine/kxplayerpostprocess.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/render/kxdxvadisplay.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbitreader.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kLogModule = 5;
// A pts further than this from the last released one, in either direction, counts as a break in
// the stream. At a clock rate of 90000 that is 900000 ticks.
constexpr int64_t kJumpSeconds = 10;
// Accepted packets without a picture after which a stall is reported.
constexpr int32_t kStallPackets = 21;
// At a key frame, more accepted packets than this without a first picture make DecodeVideo swap
// the hardware decoder for the software one.
constexpr int32_t kHardwareSilentPackets = 5;
// With no more free space than this left in the packet buffer, playback starts however little time
// is buffered; a full buffer could never reach the wanted duration.
constexpr int32_t kVideoFreeSpaceStart = 262144;
constexpr int32_t kAudioFreeSpaceStart = 4096;
// With this much sound or less left in the output, an empty render queue counts as starvation.
constexpr int32_t kStarvedOutputMs = 30;
// Pictures are handed over this far ahead of the master clock: 4500 ticks at a rate of 90000.
constexpr int32_t kLeadMs = 50;
// A stream later than this may release more than one frame in the same step to catch up.
constexpr int32_t kLateMs = 500;
constexpr int32_t kReleasePerStep = 3;
constexpr int32_t kMaxSmallPixels = 1280 * 720;
constexpr int32_t kWavHeaderBytes = 44;
// Together with kMaxChannels and the limit of 64 bits this keeps the byte rate within int32: 64 *
// 64 / 8 = 512 bytes per sample frame, times 768000 is 393216000.
constexpr int32_t kMaxSampleRate = 768000;
constexpr int32_t kMaxChannels = 64;
// Year 2286 in milliseconds: later wall times in a stream are not taken.
constexpr int64_t kMaxWallMs = 10000000000000;

// Signed, so that differences to a start tick can be scaled by a negative speed or shifted by an
// offset.
int64_t nowTick() {
    return static_cast<int64_t>(KXWGetTickCount());
}

// Compares the two numbers instead of dividing, so 2/2 is normal speed too, while 0/0 is not.
bool isSpeedOne(int32_t num, int32_t den) {
    return num == den && num != 0;
}

// x of the wall clock: num/den, held at 1 when the source thins a fast stream itself.
double clockSpeed(int32_t num, int32_t den, int32_t sourceHandlesSpeed) {
    // A zero denominator counts as normal speed. With the source handling speed, 4/1 becomes 1,
    // while 1/2 stays 0.5 and a negative speed stays negative.
    double x = den != 0 ? static_cast<double>(num) / den : 1.0;
    if (sourceHandlesSpeed && x > 1.0) {
        x = 1.0;
    }
    return x;
}

// Reads picture size and frame rate from a sequence parameter set. The outputs are written only on
// success, so a caller's values survive a -1.
int parseSps(int32_t codec, const uint8_t* data, int32_t length, int32_t* width, int32_t* height,
             int32_t* frameRate) {
    std::vector<uint8_t> work(static_cast<size_t>(length) + 8);
    KXWBitReader reader{};
    if (codec == KX_PLAYER_CODEC_H265) {
        // Zeroed first, so that a field the parser leaves alone reads as 0, which for the frame
        // rate means unknown to the callers.
        auto sets = std::make_unique<KXH265ParamSets>();
        std::memset(sets.get(), 0, sizeof(KXH265ParamSets));
        int32_t header = 0;
        // The call also sets header to the offset at which parsing has to begin. NAL type 33 is
        // the H.265 sequence parameter set; for H.264 below it is type 7.
        if (kx_h265_next_nal_type(data, &header, length) != 33) {
            return -1;
        }
        if (kx_h265_parse_nal(data + header, length - header, 33, work.data(), &reader,
                              sets.get()) != 0) {
            return -1;
        }
        *width = sets->width;
        *height = sets->height;
        *frameRate = sets->frameRate;
        return 0;
    }
    auto sets = std::make_unique<KXH264ParamSets>();
    std::memset(sets.get(), 0, sizeof(KXH264ParamSets));
    int32_t header = 0;
    if (kx_h264_next_nal_type(data, &header, length) != 7) {
        return -1;
    }
    if (kx_h264_parse_nal(data + header, length - header, 7, work.data(), &reader, sets.get()) !=
        0) {
        return -1;
    }
    *width = sets->width;
    *height = sets->height;
    *frameRate = sets->frameRate;
    return 0;
}

// Any codec other than H.265, including the -1 of a stream without a codec record, is read by
// H.264 rules.
int nalTypeOf(int32_t codec, const uint8_t* data, int32_t length) {
    int32_t header = 0;
    return codec == KX_PLAYER_CODEC_H265 ? kx_h265_next_nal_type(data, &header, length)
                                         : kx_h264_next_nal_type(data, &header, length);
}

void putU32(KXWByteBuffer* out, int32_t v) {
    KXWByteBufferPutU32BE(static_cast<uint32_t>(v), out);
}

}  // namespace

// Shared by all programs in the process. Each program adds at most one, through TrackVideoDecoder,
// and CreateVideoDecoder divides the cores by it.
std::atomic<int32_t> KXPlayerProgram::s_openVideoDecoders{0};

// ---- parameter sets and PTS ring ---------------------------------------------------------------

void KXPlayerParamSets::Clear() {
    // Clearing the raw bytes works only while the struct holds nothing but plain data; a member
    // with a constructor or a virtual method would be destroyed by it.
    std::memset(this, 0, sizeof(*this));
}

// Maps a NAL type to its storage and flags, so WouldChange and Store agree on what is kept: 32, 33
// and 34 (VPS, SPS, PPS) for H.265, 7 and 8 (SPS, PPS) for H.264. A null bytes pointer tells the
// caller that there is nothing to store.
KXPlayerParamSets::Slot KXPlayerParamSets::SlotFor(int32_t codec, int32_t nalType,
                                                   const uint8_t* data, int32_t length) {
    Slot slot{nullptr, 0, nullptr, nullptr, nullptr};
    const bool h265 = codec == KX_PLAYER_CODEC_H265;
    if ((h265 && nalType == 33) || (!h265 && nalType == 7)) {
        slot = Slot{sps, sizeof(sps), &spsLength, &spsNew, &spsChanged};
    } else if ((h265 && nalType == 34) || (!h265 && nalType == 8)) {
        slot = Slot{pps, sizeof(pps), &ppsLength, &ppsNew, &ppsChanged};
    } else if (h265 && nalType == 32) {
        slot = Slot{vps, sizeof(vps), &vpsLength, &vpsNew, &vpsChanged};
    }
    // An unknown type has capacity 0, so this test turns it away together with sets too long for
    // their array.
    if (data == nullptr || length <= 0 || length > slot.capacity) {
        slot.bytes = nullptr;
    }
    return slot;
}

// Only compares, so DecodeVideo can ask before it lets go of the old decoder. The lengths are
// compared first, which keeps memcmp within the stored bytes; a set that cannot be stored never
// counts as a change.
bool KXPlayerParamSets::WouldChange(int32_t codec, int32_t nalType, const uint8_t* data,
                                    int32_t length) {
    const Slot slot = SlotFor(codec, nalType, data, length);
    return slot.bytes != nullptr &&
           (*slot.length != length || std::memcmp(slot.bytes, data, length) != 0);
}

void KXPlayerParamSets::Store(int32_t codec, int32_t nalType, const uint8_t* data, int32_t length) {
    const Slot slot = SlotFor(codec, nalType, data, length);
    if (slot.bytes == nullptr) {
        return;
    }
    *slot.changed = WouldChange(codec, nalType, data, length) ? 1 : 0;
    // The comparison above has to come before this copy; afterwards old and new would always be
    // equal. isNew is set for an identical set too, because decoder creation waits for a complete
    // round of sets, changed or not.
    std::memcpy(slot.bytes, data, length);
    *slot.length = length;
    *slot.isNew = 1;
    // Only a changed SPS is parsed. If parsing fails, the earlier size and frame rate stay.
    if (slot.bytes == sps && *slot.changed) {
        int32_t w = 0, h = 0, rate = 0;
        if (parseSps(codec, data, length, &w, &h, &rate) == 0) {
            width = w;
            height = h;
            frameRate = rate;
        }
    }
}

void KXPlayerPtsRing::Clear() {
    // The pts of -1 marks an unused entry, and Find refuses to match it.
    for (Entry& e : entries) {
        e = Entry{-1, 0, 0};
    }
    readIndex = 0;
    writeIndex = 0;
}

// The write index moves first and then points at the newest entry; the entry at the read index
// lies outside the normal search. When the write index catches up, the read index moves on and the
// oldest entry is given up. With a size of 4, the fourth push lands on index 0, the read index
// becomes 1 and entries 2, 3 and 0 remain searchable.
void KXPlayerPtsRing::Push(int64_t pts, int64_t absoluteTime, int32_t skip) {
    writeIndex = (writeIndex + 1) % kSize;
    entries[writeIndex] = Entry{pts, absoluteTime, skip};
    if (writeIndex == readIndex) {
        readIndex = (readIndex + 1) % kSize;
    }
}

// Searches from behind the last match up to the newest entry, and a match becomes the new starting
// point. If the last match was the newest entry itself, the search goes round the whole ring. Null
// means that the pts is not known there.
const KXPlayerPtsRing::Entry* KXPlayerPtsRing::Find(int64_t pts) {
    for (int32_t i = (readIndex + 1) % kSize;; i = (i + 1) % kSize) {
        if (entries[i].pts == pts && pts != -1) {
            readIndex = i;
            return &entries[i];
        }
        if (i == writeIndex) {
            return nullptr;
        }
    }
}

// ---- program -----------------------------------------------------------------------------------

KXPlayerProgram::KXPlayerProgram(KXPlayerRenderEngine* engine, int32_t programId)
    : id(programId), m_engine(engine) {
    Reset();
}

KXPlayerProgram::~KXPlayerProgram() {
    // The program owns its decoders, including one passed to SetLockedDecoder, and the
    // post-processing object. The packet queues and frame queues are not deleted here.
    DestroyDecoders(0);
    delete postProcess;
}

int32_t KXPlayerProgram::OpenVideoDecoders() {
    return s_openVideoDecoders.load();
}

// Takes over playback settings only; queues, decoders, parameter sets and clock state stay this
// program's own. startBuffer is copied as it stands, because IsReadyToStart may have raised it and
// SetLatencyMode would put it back to 30.
void KXPlayerProgram::CopySettings(const KXPlayerProgram& from) {
    speedNum = from.speedNum;
    speedDen = from.speedDen;
    syncMode = from.syncMode;
    latencyMode = from.latencyMode;
    startBuffer = from.startBuffer;
    maxLag = from.maxLag;
    sourceHandlesSpeed = from.sourceHandlesSpeed;
    clearOnStarvation = from.clearOnStarvation;
    decodeMode = from.decodeMode;
    dropAudio = from.dropAudio;
    displayMode = from.displayMode;
    std::memcpy(stopPicturePath, from.stopPicturePath, sizeof(stopPicturePath));
    audioOffset = from.audioOffset;
}

// Clears pointers without deleting what they point to, so decoders and the post-processing object
// of a used program must be destroyed first. Latency settings, audioOffset, clearOnStarvation,
// sourceHandlesSpeed and the stop picture path are not touched.
void KXPlayerProgram::Reset() {
    active = 0;
    started = 0;
    hiddenMode = 0;
    firstPictureReported = 0;
    speedNum = speedDen = 1;
    syncMode = 1;
    decodeMode = 0;
    displayMode = DisplayMode{};
    displayHandle = nullptr;
    jpegPath[0] = 0;
    jpegUserValue = 0;
    pictureRecord = nullptr;
    audioCopy = nullptr;
    dropAudio = 0;
    stitch = 0;
    videoMarkerArmed = audioMarkerArmed = 0;
    videoMarkerPts = audioMarkerPts = -1;
    absoluteBase = absoluteBasePts = -1;
    waitingForKeyFrame = 1;
    skipping = 0;
    postProcess = nullptr;
    audioDecoder = videoDecoder = nullptr;
    audioDecoderLocked = videoDecoderLocked = 0;
    // Gives back this program's place in the process-wide count; otherwise later decoders would
    // get fewer threads than they could have.
    TrackVideoDecoder(0);
    audioPackets = videoPackets = nullptr;
    videoDecoded = audioDecoded = videoRender = audioRender = nullptr;
    videoCodec = -1;
    paramSets.Clear();
    ptsRing.Clear();
    hardwareInUse = 1;
    packetsWithoutOutput = 0;
    stalled = 0;
    audioCodecPacket = audioCodecDecoder = -1;
    lastAudioFormat = AudioFormat{};
    lastAudioFormatKnown = 0;
    reportedRate = reportedChannels = reportedBits = -1;
    audioClockUs = 0;
    startTick = KXWGetTickCount();
    m_videoEosSent = m_audioEosSent = 0;
    // A pts and rate of -1 mean that no external clock is set; ReleaseVideo follows one only with
    // a pts >= 0 and a rate > 0.
    SetMasterClock(-1, -1);
    ClearClockState();
    firstVideoPts = firstAudioPts = -1;
    ResetStatistics();
}

// Puts playback back to before its start: TryStart must succeed again and NoteFirstPts must take
// new base times. Buffered packets, decoders and the wall time base stay. As the last decoded pts
// is forgotten too, the next packet gets a default duration instead of a difference across the
// break.
void KXPlayerProgram::ClearClockState() {
    started = 0;
    videoBasePts = audioBasePts = -1;
    lastShownVideoPts = lastPlayedAudioPts = -1;
    silenceActive = 0;
    lastDecodedVideoPts = lastOutputVideoPts = -1;
    lastSentAudioPts = lastDecodedAudioPts = -1;
}

void KXPlayerProgram::SetPacketQueues(MBUFFER* video, MBUFFER* audio) {
    videoPackets = video;
    audioPackets = audio;
}

// Without post-processing, decoding and rendering share one queue, so the render pointers are set
// to the decoded queues here. They are set only while null, which keeps a separate render queue
// made by SetupPostProcessQueues in place.
void KXPlayerProgram::SetFrameQueues(KXPlayerFrameQueue* video, KXPlayerFrameQueue* audio,
                                     KXWEvent* event, int bindRender) {
    videoDecoded = video;
    audioDecoded = audio;
    if (video != nullptr) {
        video->SetDeferredRelease(1);
        if (videoRender == nullptr && bindRender) {
            videoRender = video;
        }
        video->SetProducerEvent(event);
    }
    if (audio != nullptr) {
        audio->SetDeferredRelease(1);
        if (audioRender == nullptr) {
            audioRender = audio;
        }
        audio->SetProducerEvent(event);
    }
    if (videoDecoder != nullptr) {
        videoDecoder->SetFrameQueue(video);
    }
    if (audioDecoder != nullptr) {
        audioDecoder->SetFrameQueue(audio);
    }
    if (postProcess != nullptr) {
        SetupPostProcessQueues();
    }
}

// Elapsed time is start tick to now times the speed, so a start tick taken at the old speed would
// give wrong due times. The wall time base goes too, because the speed enters the wall times
// computed from it.
void KXPlayerProgram::SetSpeed(int32_t num, int32_t den) {
    speedNum = num;
    speedDen = den;
    ClearClockState();
    absoluteBase = absoluteBasePts = -1;
}

void KXPlayerProgram::SetSyncMode(int32_t mode) {
    syncMode = mode;
    ClearClockState();
    absoluteBase = absoluteBasePts = -1;
}

// Mode 1 limits the lag to 1000 ms; in other modes the largest int32 in effect switches the limit
// off. Every mode first starts with 30 ms, and mode 2 raises that to 1000 in IsReadyToStart.
void KXPlayerProgram::SetLatencyMode(int32_t mode) {
    latencyMode = mode;
    startBuffer = 30;
    maxLag = mode == 1 ? 1000 : 2147483647;
}

void KXPlayerProgram::SetMasterClock(int64_t pts, int32_t rate) {
    // The lock keeps pts and rate together: a reader must not combine a new pts with an old rate.
    std::lock_guard<std::mutex> guard(m_masterLock);
    m_masterPts = pts;
    m_masterRate = rate;
}

void KXPlayerProgram::GetMasterClock(int64_t* pts, int32_t* rate) const {
    std::lock_guard<std::mutex> guard(m_masterLock);
    *pts = m_masterPts;
    *rate = m_masterRate;
}

int KXPlayerProgram::VideoClockRate() const {
    // Without a packet buffer, or before it knows its time base, 90000 is assumed, so callers can
    // divide by the result without a test.
    const int32_t rate = videoPackets != nullptr ? MBUFFERGetTimeBase(videoPackets) : 0;
    return rate > 0 ? rate : 90000;
}

int KXPlayerProgram::AudioClockRate() const {
    const int32_t rate = audioPackets != nullptr ? MBUFFERGetTimeBase(audioPackets) : 0;
    return rate > 0 ? rate : 90000;
}

int KXPlayerProgram::AudioUsable() const {
    // Sound counts only at normal speed and after a codec record has named its codec. A result of
    // 1 also tells callers that audioPackets and audioRender are not null.
    return audioPackets != nullptr && audioRender != nullptr && audioCodecPacket != -1 &&
                   isSpeedOne(speedNum, speedDen) && dropAudio == 0
               ? 1
               : 0;
}

// ---- reports -----------------------------------------------------------------------------------

int KXPlayerProgram::PostReply(uint32_t msgId, int32_t param, const uint8_t* payload,
                               int32_t length, int64_t value) {
    KXPlayerMsgQueue* replies = m_engine != nullptr ? m_engine->ReplyQueue() : nullptr;
    if (replies == nullptr) {
        return -1;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, msgId, static_cast<uint32_t>(KXPlayerNextSequence()), param, 0, value);
    // A payload longer than the message can hold is cut, not refused.
    if (length > 0) {
        std::memcpy(msg.payload, payload, std::min(length, kKXPlayerMsgPayloadMax));
        msg.length = std::min(length, kKXPlayerMsgPayloadMax);
    }
    return replies->Put(&msg);
}

// Reports 1 when a stall begins and 0 when a picture ends it. The local message serves only as
// space for the payload; PostReply copies it into a message of its own.
void KXPlayerProgram::PostStall(int32_t value) {
    KXPlayerMsg msg;
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    putU32(&out, id);
    putU32(&out, value);
    PostReply(16, 29, msg.payload, KXWByteBufferGetPos(&out));
}

int KXPlayerProgram::SendRenderMode(int32_t mode, int await) {
    if (m_engine == nullptr || m_engine->ComponentQueue() == nullptr ||
        !m_engine->DisplayAttached()) {
        return -1;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 27, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    putU32(&out, id);
    putU32(&out, mode);
    KXPlayerMsgEndPayload(&msg, &out);
    return m_engine->PostToComponent(&msg, await);
}

// ---- decoders ----------------------------------------------------------------------------------

void KXPlayerProgram::TrackVideoDecoder(int opened) {
    // The flag makes repeated calls harmless to the count: a second open adds nothing, and a close
    // without an earlier open takes nothing away.
    if (opened && !m_videoDecoderCounted) {
        ++s_openVideoDecoders;
        m_videoDecoderCounted = 1;
    } else if (!opened && m_videoDecoderCounted) {
        --s_openVideoDecoders;
        m_videoDecoderCounted = 0;
    }
}

// Tries the steps in order and stops at the first that fails, with its reason kept in
// videoFallbackReason. Until all have succeeded the unique_ptr owns the decoder and videoDecoder
// is not touched, so the caller can go on to the software decoder.
int KXPlayerProgram::CreateHardwareVideoDecoder() {
    std::snprintf(videoFallbackReason, sizeof(videoFallbackReason), "%s", "");
    auto decoder = std::make_unique<KXPlayerDecoderMFT>();
    std::string reason;
    bool haveDisplay = false;
    // The handle is the address the display had at set-up: it is used only while a
    // video-processor display lives there.
    KXDXVADisplay::WithLive(displayHandle, [&](KXDXVADisplay* display) {
        haveDisplay = display != nullptr;
        int32_t count = 0;
        const int32_t* formats = display != nullptr ? display->GetInputFormats(&count) : nullptr;
        if (display == nullptr) {
            reason = "no video-processor display";
        } else if (decoder->Init(KX_PLAYER_CODEC_H264, paramSets.width, paramSets.height) != 0) {
            reason = platform::hwLastDecodeError();
            if (reason.empty()) {
                reason = "no device";
            }
        } else if (decoder->SetD3DManager(display->GetDeviceManager()) != 0) {
            reason = "the display's device is not a decoding device";
        } else if (decoder->SelectOutputFormat(formats, count) == 0) {
            reason = "no NV12";
        } else {
            // DecodeVideo stores parameter set packets and never sends them to a decoder, so a new
            // decoder has to get the SPS and PPS here, before its first picture.
            const KXPlayerPacket sps{paramSets.sps, paramSets.spsLength, 0};
            const KXPlayerPacket pps{paramSets.pps, paramSets.ppsLength, 0};
            if (decoder->SendPacket(&sps) != KX_DECODER_OK ||
                decoder->SendPacket(&pps) != KX_DECODER_OK) {
                reason = "refused";
            }
        }
    });
    if (!reason.empty()) {
        std::snprintf(videoFallbackReason, sizeof(videoFallbackReason), "%s", reason.c_str());
        // Other displays never take hardware pictures: only a failed try is worth a line.
        if (haveDisplay) {
            KXWLogPrint(kLogModule, 2, "KXPlayerProgram(%d): video decoding in software: %s\n", id,
                        videoFallbackReason);
        }
        return -1;
    }
    decoder->SetPacketQueue(videoPackets);
    decoder->SetFrameQueue(videoDecoded);
    videoDecoder = decoder.release();
    videoDecoderLocked = 0;
    m_videoEosSent = 0;
    hardwareInUse = 1;
    videoDecoderKind = 2;
    KXWLogPrint(kLogModule, 2, "KXPlayerProgram(%d): video decoding on the hardware decoder\n", id);
    TrackVideoDecoder(1);
    return 0;
}

// Needs videoDecoder to be null, since the new pointer replaces it without a delete. The height
// limit is 1088 because H.264 codes whole blocks of 16 lines: 1080 lines take 68 blocks, which is
// 1088. On failure the result is -1 and videoDecoder stays null.
int KXPlayerProgram::CreateVideoDecoder(int allowHardware) {
    // H.264 up to 1920 x 1088 tries the hardware decoder first; any failure there leaves the
    // stream to the software decoder.
    if (allowHardware && videoCodec == KX_PLAYER_CODEC_H264 && paramSets.width <= 1920 &&
        paramSets.height <= 1088 && CreateHardwareVideoDecoder() == 0) {
        return 0;
    }
    auto decoder = std::make_unique<KXPlayerDecoderFFMpeg>();
    // The stored sets go to the decoder as one block in the order VPS, SPS, PPS. MJPEG has none
    // and opens without it; any other codec is refused.
    std::vector<uint8_t> config;
    if (videoCodec == KX_PLAYER_CODEC_H264 || videoCodec == KX_PLAYER_CODEC_H265) {
        if (videoCodec == KX_PLAYER_CODEC_H265) {
            config.insert(config.end(), paramSets.vps, paramSets.vps + paramSets.vpsLength);
        }
        config.insert(config.end(), paramSets.sps, paramSets.sps + paramSets.spsLength);
        config.insert(config.end(), paramSets.pps, paramSets.pps + paramSets.ppsLength);
    } else if (videoCodec != KX_PLAYER_CODEC_MJPEG) {
        return -1;
    }
    // Many small decoders each with a thread per core lose to one thread apiece; only large
    // pictures share the cores among the video decoders open in the process.
    const int64_t pixels = static_cast<int64_t>(paramSets.width) * paramSets.height;
    int32_t threads = 1;
    // Exactly 1280 x 720 still gets one thread. The + 1 stands for the decoder being opened, which
    // is not counted yet: with 16 cores and 3 decoders open, a 1920 x 1080 stream gets 16 / 4 = 4
    // threads. hardware_concurrency may return 0, hence the lower bound of 1 core.
    if (pixels > kMaxSmallPixels) {
        const int32_t cores =
            static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
        threads = std::max(1, cores / (s_openVideoDecoders.load() + 1));
    }
    decoder->SetThreadCount(threads);
    if (decoder->Open(videoCodec, config.empty() ? nullptr : config.data(),
                      static_cast<int32_t>(config.size()), paramSets.width, paramSets.height, 0, 0,
                      0, 0, 0) != 0) {
        KXWLogPrint(kLogModule, 2, "KXPlayerProgram(%d): video decoder %d not opened\n", id,
                    videoCodec);
        return -1;
    }
    decoder->SetPacketQueue(videoPackets);
    decoder->SetFrameQueue(videoDecoded);
    videoDecoder = decoder.release();
    videoDecoderLocked = 0;
    m_videoEosSent = 0;
    // With this at 0, the check for a silent hardware decoder in DecodeVideo cannot replace the
    // software decoder again at a later key frame.
    if (videoCodec == KX_PLAYER_CODEC_H264 || videoCodec == KX_PLAYER_CODEC_H265) {
        hardwareInUse = 0;
    }
    videoDecoderKind = 1;
    TrackVideoDecoder(1);
    return 0;
}

// Needs audioDecoder to be null, as the pointer is overwritten. Callers that know only the codec
// pass 0 for the format values.
int KXPlayerProgram::CreateAudioDecoder(int32_t codec, int32_t sampleRate, int32_t channels,
                                        int32_t bitRate, int32_t blockAlign, int32_t bits) {
    auto decoder = std::make_unique<KXPlayerDecoderFFMpeg>();
    if (decoder->Open(codec, nullptr, 0, 0, 0, sampleRate, channels, bitRate, blockAlign, bits) !=
        0) {
        return -1;
    }
    decoder->SetPacketQueue(audioPackets);
    decoder->SetFrameQueue(audioDecoded);
    audioDecoder = decoder.release();
    audioDecoderLocked = 0;
    audioCodecDecoder = codec;
    m_audioEosSent = 0;
    return 0;
}

// Deletes a locked decoder as well and clears the lock. A change drain that was under way ends
// here, so the next decoder does not inherit its state.
void KXPlayerProgram::DestroyVideoDecoder() {
    delete videoDecoder;
    videoDecoder = nullptr;
    m_changeDrain = 0;
    videoDecoderLocked = 0;
    hardwareInUse = 1;
    TrackVideoDecoder(0);
}

void KXPlayerProgram::DestroyAudioDecoder() {
    delete audioDecoder;
    audioDecoder = nullptr;
    audioDecoderLocked = 0;
    audioCodecDecoder = -1;
}

// With stopFirst, both decoders are stopped before either is deleted.
void KXPlayerProgram::DestroyDecoders(int stopFirst) {
    if (stopFirst) {
        if (videoDecoder != nullptr) {
            videoDecoder->Stop();
        }
        if (audioDecoder != nullptr) {
            audioDecoder->Stop();
        }
    }
    DestroyVideoDecoder();
    DestroyAudioDecoder();
}

// Used when a codec record or a changed parameter set makes the decoder outdated; a locked one
// stays. The counters and times go back to their start values because they describe the old
// decoder: kept, they would make the new one look silent or already producing.
void KXPlayerProgram::DropVideoDecoderForChange() {
    if (videoDecoder == nullptr || videoDecoderLocked) {
        return;
    }
    videoDecoder->Flush();
    DestroyVideoDecoder();
    ptsRing.readIndex = 0;
    lastDecodedVideoPts = lastOutputVideoPts = -1;
    packetsWithoutOutput = 0;
}

// Tells DecodeVideo whether the packet that replaces the decoder must wait. m_changeDrain is 0
// with no drain, 1 while pictures are coming out and 2 when none is left. The first call ends the
// stream and returns true, later calls return true until DecodeVideo sets 2, and the next one
// resets it to 0 and returns false, so the change goes ahead.
bool KXPlayerProgram::DrainBeforeChange() {
    if (videoDecoder == nullptr || videoDecoderLocked || m_changeDrain == 2) {
        m_changeDrain = 0;
        return false;
    }
    if (m_changeDrain == 0) {
        // Told that its stream ends here, the decoder gives up the pictures it holds back for
        // reordering or on its threads, one per step, then reports itself drained.
        videoDecoder->EndOfStream();
        m_changeDrain = 1;
    }
    return true;
}

// The program takes ownership of the decoder. Kind 1 is video, any other value sound. The lock is
// set last because destroying the previous decoder clears it.
void KXPlayerProgram::SetLockedDecoder(int kind, KXPlayerDecoder* decoder) {
    if (decoder == nullptr) {
        return;
    }
    if (kind == 1) {
        DestroyVideoDecoder();
        videoDecoder = decoder;
        decoder->SetPacketQueue(videoPackets);
        decoder->SetFrameQueue(videoDecoded);
        videoDecoderLocked = 1;
    } else {
        DestroyAudioDecoder();
        audioDecoder = decoder;
        decoder->SetPacketQueue(audioPackets);
        decoder->SetFrameQueue(audioDecoded);
        audioDecoderLocked = 1;
    }
}

// ---- video decoding ----------------------------------------------------------------------------

int KXPlayerProgram::DecodeVideo(const KXPlayerRenderState& /*state*/) {
    // One step: consumes packets up to and including the first that carries a picture, then
    // fetches at most one decoded picture. Returns 1 when there was anything to do, and 0
    // otherwise.
    if (videoPackets == nullptr || videoDecoded == nullptr) {
        return 0;
    }
    const int32_t rate = VideoClockRate();
    int worked = 0;
    // One packet stays in the buffer except in a draining stop. Reserve serves only as a test for
    // room here: without a free slot no packet is taken, so packets wait in the buffer and not in
    // the decoder.
    while (MBUFFERCount(videoPackets) > PacketsKept() && videoDecoded->Reserve(0) != nullptr) {
        MBUFFERFrameInfo* info = MBUFFERFrontInfo(videoPackets);
        const uint8_t* data = MBUFFERFrontData(videoPackets);
        const int32_t size = MBUFFERFrontSize(videoPackets);
        const uint32_t type = MBUFFERFrameGetType(info);
        const int64_t pts = info->timestamp;
        worked = 1;
        // A codec record, or a parameter set unlike the stored one, replaces the decoder: it
        // waits at the front until the old decoder has handed out its pictures.
        const bool replaces =
            MBUFFERFrameGetBit24(info) ||
            (type == 1 && videoDecoder != nullptr &&
             paramSets.WouldChange(videoCodec, nalTypeOf(videoCodec, data, size), data, size));
        if (replaces && DrainBeforeChange()) {
            // Leaves the loop, not the method: the part below has to run to fetch a picture from
            // the draining decoder and to notice when no more come.
            break;
        }
        // Comes after the drain check, or a packet waiting for the old decoder would send this
        // report in every step.
        if (MBUFFERFrameGetBit26(info) || MBUFFERFrameGetBit27(info)) {
            uint8_t payload[12];
            KXWByteBuffer out;
            KXWByteBufferInit(payload, 0, 0, sizeof(payload), &out);
            putU32(&out, MBUFFERFrameGetBit27(info));
            putU32(&out, MBUFFERFrameGetBit26(info));
            putU32(&out, id);
            PostReply(16, 3, payload, sizeof(payload));
        }
        // A codec record drops the decoder even if it names the same codec. A new one is made once
        // a full round of parameter sets has come, or at once for MJPEG.
        if (MBUFFERFrameGetBit24(info)) {
            videoCodec = MBUFFERFrameGetExtra32(info);
            MBUFFERCheckFrontFlag(videoPackets);
            DropVideoDecoderForChange();
        }
        // Only arms the marker. Its pts comes from the next packet of type 0, which may be this
        // one, and ReleaseVideo starts the clock afresh when that picture is next.
        if (MBUFFERFrameGetBit23(info)) {
            videoMarkerArmed = 1;
            videoMarkerPts = -1;
        }
        // A wall time from the stream; one beyond any calendar would overflow in microseconds.
        const int64_t wallMs = MBUFFERFrameGetBit25(info) ? MBUFFERFrameGetExtra64(info) : -1;
        if (wallMs >= 0 && wallMs <= kMaxWallMs) {
            absoluteBase = wallMs * 1000;
            absoluteBasePts = pts;
        }
        // From here packets are dropped until one with bit 28, the key frame flag, is accepted by
        // the decoder.
        if (MBUFFERFrameGetBit22(info)) {
            waitingForKeyFrame = 1;
            uint8_t payload[4];
            KXWByteBuffer out;
            KXWByteBufferInit(payload, 0, 0, sizeof(payload), &out);
            putU32(&out, id);
            PostReply(16, 24, payload, sizeof(payload));
        }
        if (type == 0) {
            // The swap waits for a key frame so that the software decoder can begin with this very
            // packet. It applies only to a decoder that has given no picture yet; the packet then
            // runs on through the normal path below.
            if (MBUFFERFrameGetBit28(info) && packetsWithoutOutput > kHardwareSilentPackets &&
                lastOutputVideoPts == -1 && hardwareInUse && videoDecoder != nullptr &&
                !videoDecoderLocked) {
                DestroyVideoDecoder();
                CreateVideoDecoder(0);
            } else if (packetsWithoutOutput >= kStallPackets && !stalled) {
                stalled = 1;
                PostStall(1);
            }
        } else if (type == 1) {
            const int32_t nal = nalTypeOf(videoCodec, data, size);
            paramSets.Store(videoCodec, nal, data, size);
            const bool h265 = videoCodec == KX_PLAYER_CODEC_H265;
            if (videoDecoder != nullptr) {
                // A changed flag keeps its value until the next store of the same set, so it
                // counts only together with the new flag, which says that the set arrived in the
                // current round.
                const bool changed = (paramSets.spsNew && paramSets.spsChanged) ||
                                     (paramSets.ppsNew && paramSets.ppsChanged) ||
                                     (h265 && paramSets.vpsNew && paramSets.vpsChanged);
                if (!videoDecoderLocked && changed) {
                    DropVideoDecoderForChange();
                }
            }
            // Creation waits until each needed set has arrived in this round. If a changed SPS
            // dropped the decoder, the stored PPS may still belong to the old stream, so the
            // decoder is made only when the next PPS comes. If only the PPS changed after a
            // repeated SPS, drop and creation happen on the same packet.
            if (videoDecoder == nullptr && paramSets.spsNew && paramSets.ppsNew &&
                paramSets.spsLength > 0 && paramSets.ppsLength > 0 &&
                (!h265 || (paramSets.vpsNew && paramSets.vpsLength > 0))) {
                CreateVideoDecoder(displayMode.mode == 0 && decodeMode != 1);
            }
            // The round is complete: the next decoder has to wait for a full set again. This
            // happens whether or not a decoder was created.
            if (paramSets.spsNew && paramSets.ppsNew && (!h265 || paramSets.vpsNew)) {
                paramSets.spsNew = paramSets.ppsNew = paramSets.vpsNew = 0;
            }
        }
        // MJPEG has no parameter sets to wait for, so its decoder is made with the first packet.
        if (videoCodec == KX_PLAYER_CODEC_MJPEG && videoDecoder == nullptr) {
            CreateVideoDecoder(0);
        }
        if (type != 0) {
            MBUFFERPop(videoPackets);
            continue;
        }
        if (videoMarkerArmed && videoMarkerPts == -1) {
            videoMarkerPts = pts;
        }
        // Without a decoder, or before a key frame, the picture could not be decoded: it is thrown
        // away, one per step, so the buffer keeps moving.
        if (videoDecoder == nullptr || (waitingForKeyFrame && !MBUFFERFrameGetBit28(info))) {
            MBUFFERPop(videoPackets);
            break;
        }
        KXPlayerPacket packet{data, size, pts};
        const int result = videoDecoder->SendPacket(&packet);
        if (result == KX_DECODER_OK) {
            // A pts step of 3600 at a rate of 90000 gives 40 ms. With reordered pictures the pts
            // can also go back; the last duration then stays.
            if (lastDecodedVideoPts >= 0 && pts > lastDecodedVideoPts) {
                videoFrameDuration =
                    static_cast<int32_t>((pts - lastDecodedVideoPts) * 1000 / rate);
            } else if (lastDecodedVideoPts < 0) {
                // The first packet after a reset has no predecessor. Above double speed, unless
                // the source handles the speed, it counts as 2000 ms; otherwise the SPS rate
                // decides, such as 1000 / 25 = 40 ms, or 30 ms when no rate is known.
                if (!sourceHandlesSpeed && speedDen != 0 && speedNum > 2 * speedDen) {
                    videoFrameDuration = 2000;
                } else {
                    videoFrameDuration = paramSets.frameRate > 0 ? 1000 / paramSets.frameRate : 30;
                }
            }
            ++packetsWithoutOutput;
            // Estimates a frame rate for the statistics when the SPS gives none: 90000 / 3600 =
            // 25. A gap of over one second is not used, as it would give a rate of 0.
            if (m_engine != nullptr && m_engine->StatisticsOn() && paramSets.frameRate <= 0 &&
                lastDecodedVideoPts >= 0 && pts - lastDecodedVideoPts > 0 &&
                pts - lastDecodedVideoPts <= rate) {
                nominalFrameRate = static_cast<int32_t>(rate / (pts - lastDecodedVideoPts));
            }
            // Bit 20 marks a picture that is decoded, because later ones may need it, but not
            // shown. It leaves lastDecodedVideoPts alone, so it does not count as buffered time.
            skipping = MBUFFERFrameGetBit20(info);
            if (!skipping) {
                lastDecodedVideoPts = pts;
            }
            int64_t absolute = -1;
            if (absoluteBase >= 0) {
                // When the source thins a fast stream, one second of pts covers several seconds of
                // wall time. At 4/1, 90000 ticks after the base give 90000 * 4 * 1000000 / 90000 =
                // 4000000 microseconds. The factor is a whole number, so 3/2 counts as 1.
                const int64_t f = (sourceHandlesSpeed && speedNum > speedDen && speedDen > 0)
                                      ? speedNum / speedDen
                                      : 1;
                absolute = absoluteBase + (pts - absoluteBasePts) * f * 1000000 / rate;
            }
            // The decoder returns only the pts with a picture; wall time and skip flag wait in the
            // ring until Find picks them up below.
            ptsRing.Push(pts, absolute, MBUFFERFrameGetBit20(info));
            waitingForKeyFrame = 0;
            MBUFFERPop(videoPackets);
        } else if (result == KX_DECODER_UNSUPPORTED) {
            // The packet stays for the software decoder that replaces this one.
            PostDecoderUnsupported();
        } else if (result != KX_DECODER_AGAIN && result != -11) {
            // A decoder that cannot take more now keeps the packet at the front for the next step.
            // Any other failure drops it, or it would block everything behind it.
            MBUFFERPop(videoPackets);
        }
        break;
    }
    if (videoDecoder != nullptr) {
        KXPlayerFrameSlot* slot = videoDecoded->Reserve(0);
        if (slot != nullptr) {
            const int result = videoDecoder->ReceiveFrame();
            if (result == KX_DECODER_FRAME) {
                worked = 1;
                slot->clockRate = rate;
                const KXPlayerPtsRing::Entry* entry = ptsRing.Find(slot->pts);
                // A skipped picture is not committed, so its slot is simply filled again by the
                // next one. A picture with no ring entry is shown, but without a wall time.
                if (entry == nullptr || !entry->skip) {
                    lastOutputVideoPts = slot->pts;
                    // The ring holds microseconds and the slot takes milliseconds, hence the unit
                    // of 1000 per second below; sound slots use 1000000.
                    slot->shownTime = entry != nullptr && entry->absoluteTime >= 0
                                          ? entry->absoluteTime / 1000
                                          : -1;
                    slot->absoluteTime = slot->shownTime;
                    slot->absoluteTimeUnits = 1000;
                    slot->mark = 0;
                    videoDecoded->Commit();
                }
                // A skipped picture resets the count too, since it proves that the decoder is
                // working.
                packetsWithoutOutput = 0;
                if (stalled) {
                    stalled = 0;
                    PostStall(0);
                }
            } else if (result == KX_DECODER_UNSUPPORTED) {
                PostDecoderUnsupported();
            }
            if (m_changeDrain == 1 && result != KX_DECODER_FRAME) {
                // Drained, or a decoder that can give no more: the change goes ahead.
                m_changeDrain = 2;
                worked = 1;
            }
        }
    }
    return worked;
}

// Reports the larger side first, so 1080 x 1920 and 1920 x 1080 read the same, and then changes to
// the software decoder. The codec and size are reported before anything is destroyed. If the new
// decoder cannot be opened, videoDecoder stays null and DecodeVideo drops pictures until one can
// be made.
void KXPlayerProgram::PostDecoderUnsupported() {
    const int32_t larger = std::max(paramSets.width, paramSets.height);
    const int32_t smaller = std::min(paramSets.width, paramSets.height);
    if (m_engine != nullptr) {
        m_engine->PostDecoderReport(videoCodec == KX_PLAYER_CODEC_H265 ? "h265" : "h264", larger,
                                    smaller);
    }
    DestroyVideoDecoder();
    CreateVideoDecoder(0);
}

// ---- audio decoding ----------------------------------------------------------------------------

void KXPlayerProgram::TrimAudio() {
    // Drops at most one packet per call, the oldest, and spares the newest except in a draining
    // stop.
    if (audioPackets != nullptr && MBUFFERCount(audioPackets) > PacketsKept()) {
        MBUFFERPop(audioPackets);
    }
}

// One step for sound: consumes at most one packet, then fetches at most one decoded frame. Unlike
// video, a new codec record replaces the decoder at once, without draining it.
int KXPlayerProgram::DecodeAudio(const KXPlayerRenderState& state) {
    if (audioPackets == nullptr || audioDecoded == nullptr) {
        return 0;
    }
    const int32_t rate = AudioClockRate();
    const int32_t count = MBUFFERCount(audioPackets);
    if (count > 2) {
        MBUFFERFrameInfo* oldest = MBUFFERFrontInfo(audioPackets);
        MBUFFERFrameInfo* nextToNewest = MBUFFERBackPrevInfo(audioPackets);
        if (oldest != nullptr && nextToNewest != nullptr && MBUFFERFrameGetType(oldest) != 2 &&
            MBUFFERFrameGetType(nextToNewest) != 2 && nextToNewest->timestamp > oldest->timestamp) {
            audioFrameDuration =
                static_cast<int32_t>((nextToNewest->timestamp - oldest->timestamp) * 1000 /
                                     (static_cast<int64_t>(rate) * (count - 1)));
        }
    }
    int worked = 0;
    if (count > PacketsKept() && audioDecoded->FreeCount() > 0) {
        worked = 1;
        MBUFFERFrameInfo* info = MBUFFERFrontInfo(audioPackets);
        const uint32_t type = MBUFFERFrameGetType(info);
        const uint8_t* data = MBUFFERFrontData(audioPackets);
        const int32_t size = MBUFFERFrontSize(audioPackets);
        if (MBUFFERFrameGetBit23(info)) {
            audioMarkerArmed = 1;
            audioMarkerPts = -1;
        }
        if (MBUFFERFrameGetBit24(info)) {
            audioCodecPacket = MBUFFERFrameGetExtra32(info);
            MBUFFERCheckFrontFlag(audioPackets);
            if (!audioDecoderLocked) {
                if (audioDecoder != nullptr) {
                    audioDecoder->Flush();
                }
                DestroyAudioDecoder();
                // WAV frames and packets of type 1 bring their sound format along, so their
                // decoder is made further down, once the format is known. For other codecs the
                // codec number alone is enough.
                if (audioCodecPacket != KX_PLAYER_CODEC_WAV_FRAMES && type != 1) {
                    CreateAudioDecoder(audioCodecPacket, 0, 0, 0, 0, 0);
                }
            }
        }
        // Runs for every later packet as well, so a decoder that could not be opened, or was
        // removed, is tried again.
        if (audioDecoder == nullptr && audioCodecPacket != -1 &&
            audioCodecPacket != KX_PLAYER_CODEC_WAV_FRAMES && type != 1) {
            CreateAudioDecoder(audioCodecPacket, 0, 0, 0, 0, 0);
        }
        if (audioMarkerArmed && audioMarkerPts == -1 && type == 0) {
            audioMarkerPts = info->timestamp;
        }
        skipping = MBUFFERFrameGetBit20(info);
        // Sound that will not be played is still taken out, or the packet buffer would fill up and
        // hold the stream.
        if (dropAudio || type == 2 || !isSpeedOne(speedNum, speedDen) ||
            MBUFFERFrameGetBit20(info)) {
            MBUFFERPop(audioPackets);
        } else if (audioCodecPacket == KX_PLAYER_CODEC_WAV_FRAMES || type == 1) {
            int32_t codec = audioCodecPacket, sampleRate = 0, channels = 0, bits = 0, byteRate = 0,
                    blockAlign = 0;
            bool formatOk = false;
            // The record is four int32 values in the machine's byte order: rate, channels, bits
            // and codec. They are copied out because the packet data need not be aligned for
            // int32.
            if (type == 1 && size >= 16) {
                int32_t values[4];
                std::memcpy(values, data, sizeof(values));
                sampleRate = values[0];
                channels = values[1];
                bits = values[2];
                codec = values[3];
                // The record comes from the source: a format no decoder could take is ignored
                // before its products can overflow.
                formatOk = sampleRate > 0 && sampleRate <= kMaxSampleRate && channels > 0 &&
                           channels <= kMaxChannels && bits > 0 && bits <= 64;
                if (formatOk) {
                    // 48000 Hz, 2 channels and 16 bits give 4 bytes per sample frame and 192000
                    // bytes per second.
                    blockAlign = channels * bits / 8;
                    byteRate = sampleRate * blockAlign;
                }
            } else if (type == 0 && size >= kWavHeaderBytes) {
                KXWavHeader header{};
                if (kx_wav_parse_header(data, size, &header) == 0) {
                    codec = kx_wav_codec(&header);
                    sampleRate = static_cast<int32_t>(header.sampleRate);
                    channels = header.channels;
                    byteRate = static_cast<int32_t>(header.bitRate / 8);
                    blockAlign = header.blockAlign;
                    formatOk = header.sampleRate > 0 && header.sampleRate <= kMaxSampleRate &&
                               channels > 0 && channels <= kMaxChannels && byteRate > 0;
                }
            }
            if (formatOk) {
                // Each WAV frame carries its own header, so the format can change between two
                // packets; the decoder is replaced only when it says that it cannot go on with the
                // new one.
                if (audioDecoder != nullptr && !audioDecoderLocked &&
                    audioDecoder->NeedsReopen(codec, sampleRate, channels, byteRate) == 1) {
                    audioDecoder->Flush();
                    DestroyAudioDecoder();
                }
                if (audioDecoder == nullptr && codec > 0) {
                    CreateAudioDecoder(codec, sampleRate, channels, byteRate, blockAlign,
                                       blockAlign);
                }
            }
            // A format record holds no sound: it is removed and nothing is sent. Decoded frames
            // are fetched again in the next step.
            if (type == 1) {
                MBUFFERPop(audioPackets);
                return worked;
            }
            SendAudio(data + kWavHeaderBytes, size - kWavHeaderBytes, info->timestamp);
        } else {
            SendAudio(data, size, info->timestamp);
        }
    }
    // More than one free slot is asked for, so that one is left over after the commit.
    // InsertSilence needs it when decoding and rendering share the queue.
    if (audioDecoder != nullptr && audioDecoded->FreeCount() > 1) {
        KXPlayerFrameSlot* slot = audioDecoded->Reserve(0);
        if (slot != nullptr && audioDecoder->ReceiveFrame() == KX_DECODER_FRAME) {
            worked = 1;
            // The reported values start at -1, so the first frame is announced and after that only
            // a change of format.
            if (slot->sampleRate != reportedRate || slot->channels != reportedChannels ||
                slot->bitsPerSample != reportedBits) {
                reportedRate = slot->sampleRate;
                reportedChannels = slot->channels;
                reportedBits = slot->bitsPerSample;
                uint8_t payload[16];
                KXWByteBuffer out;
                KXWByteBufferInit(payload, 0, 0, sizeof(payload), &out);
                putU32(&out, id);
                putU32(&out, slot->sampleRate);
                putU32(&out, slot->channels);
                putU32(&out, slot->bitsPerSample);
                PostReply(16, 15, payload, sizeof(payload));
            }
            slot->clockRate = rate;
            lastDecodedAudioPts = slot->pts;
            if (state.audioStartTick > 0) {
                // The start tick is in milliseconds, the sound clock in microseconds. The clock is
                // the summed length of the committed sound, which keeps these times free of jumps
                // in the pts.
                slot->absoluteTime = state.audioStartTick * 1000 + audioClockUs;
                slot->absoluteTimeUnits = 1000000;
            } else {
                slot->absoluteTime = -1;
                slot->absoluteTimeUnits = 1000000;
            }
            // After a marker the pts may go back by intent, so the comparison is left out while
            // one is armed. A dropped frame is not committed, and its slot is used again.
            if (silenceActive && slot->pts <= lastPlayedAudioPts && !audioMarkerArmed) {
                // Silence already stood in for this stretch: the late sound is dropped.
            } else {
                slot->mark = 0;
                if (slot->sampleRate > 0) {
                    // 1024 samples at 48000 Hz add 21333 microseconds. Dropped frames add nothing;
                    // InsertSilence adds for the silence it puts in their place.
                    audioClockUs +=
                        static_cast<int64_t>(slot->samples) * 1000000 / slot->sampleRate;
                }
                audioDecoded->Commit();
            }
        }
    }
    return worked;
}

void KXPlayerProgram::SendAudio(const uint8_t* data, int32_t size, int64_t pts) {
    // Removes the packet from the buffer in all cases but one: a decoder that answers AGAIN gets
    // the same packet in the next step.
    if (audioDecoder == nullptr) {
        MBUFFERPop(audioPackets);
        return;
    }
    KXPlayerPacket packet{data, size, pts};
    const int result = audioDecoder->SendPacket(&packet);
    if (result == KX_DECODER_OK) {
        lastSentAudioPts = pts;
        MBUFFERPop(audioPackets);
    } else if (result != KX_DECODER_AGAIN) {
        MBUFFERPop(audioPackets);
    }
}

// ---- start condition ---------------------------------------------------------------------------

int64_t KXPlayerProgram::BufferedMs(int kind, const KXPlayerRenderState& state) const {
    // Milliseconds between the oldest frame still to be played (b) and the newest known time (c),
    // plus one frame duration. From 90000 to 180000 at a rate of 90000 with 40 ms frames that is
    // 1040. Returns 0 when either end is unknown, and can be negative when the pts went back.
    const bool video = kind == 1;
    MBUFFER* packets = video ? videoPackets : audioPackets;
    KXPlayerFrameQueue* render = video ? videoRender : audioRender;
    const int64_t lastOutput = video ? lastOutputVideoPts : lastDecodedAudioPts;
    const int64_t lastDecoded = video ? lastDecodedVideoPts : lastSentAudioPts;
    const int32_t count = packets != nullptr ? MBUFFERCount(packets) : 0;
    int64_t b = -1;
    KXPlayerFrameSlot* front = render != nullptr ? render->Front() : nullptr;
    // The oldest time is looked for from the output side backwards: render queue, last decoded
    // frame, last packet sent, then the packet buffer.
    if (front != nullptr) {
        b = front->pts;
    } else if (lastOutput >= 0) {
        b = lastOutput;
    } else if (lastDecoded >= 0) {
        b = lastDecoded;
    } else if (count > 1) {
        b = MBUFFERFrontInfo(packets)->timestamp;
    }
    int64_t c = -1;
    if (count >= 2) {
        c = MBUFFERBackPrevInfo(packets)->timestamp;
    } else if (lastDecoded >= 0) {
        c = lastDecoded;
    } else if (lastOutput >= 0) {
        c = lastOutput;
    } else if (render != nullptr && render->Back() != nullptr) {
        c = render->Back()->pts;
    }
    if (b < 0 || c < 0) {
        return 0;
    }
    const int32_t rate = video ? VideoClockRate() : AudioClockRate();
    int64_t result = (c - b) * 1000 / rate;
    const int32_t duration = video ? videoFrameDuration : audioFrameDuration;
    if (duration > 0) {
        result += duration;
    }
    // Sound already handed to the output is still unplayed and counts as buffered.
    if (!video && state.audioQueuedMs > 0) {
        result += state.audioQueuedMs;
    }
    return result;
}

int KXPlayerProgram::IsReadyToStart(int kind, const KXPlayerRenderState& state) {
    // No start on frames that are only decoded and not shown. The flag comes from the last packet
    // handled, video or sound, so it holds back both kinds.
    if (skipping) {
        return 0;
    }
    const bool video = kind == 1;
    MBUFFER* packets = video ? videoPackets : audioPackets;
    KXPlayerFrameQueue* render = video ? videoRender : audioRender;
    if (packets == nullptr || render == nullptr) {
        return 0;
    }
    if (!video && (audioCodecPacket == -1 || !isSpeedOne(speedNum, speedDen))) {
        return 0;
    }
    // Buffered packets alone are not enough: one frame must be decoded, or NoteFirstPts would have
    // no pts to take as base.
    if (render->Count() < 1) {
        return 0;
    }
    const int64_t buffered = BufferedMs(kind, state);
    const int32_t freeLimit = video ? kVideoFreeSpaceStart : kAudioFreeSpaceStart;
    // A negative duration means that the pts jumped back within the buffer; waiting for it to grow
    // could take for ever, so it counts as ready.
    const bool ready =
        buffered < 0 || buffered >= startBuffer || MBUFFERFreeSpace(1, packets) <= freeLimit;
    // In mode 2 only the first start is quick. After that, each restart waits for a full second,
    // so a slow source does not stop playback again at once.
    if (ready && latencyMode == 2) {
        startBuffer = 1000;
    }
    return ready ? 1 : 0;
}

void KXPlayerProgram::NoteFirstPts(int kind) {
    KXPlayerFrameQueue* render = kind == 1 ? videoRender : audioRender;
    if (render == nullptr) {
        return;
    }
    // Takes the pts of the next frame not yet released. The first* values are kept until Reset,
    // while the base values are taken anew after each ClearClockState and pair with startTick:
    // tick-paced release waits as long as they are -1.
    KXPlayerFrameSlot* slot = render->FirstUnmarked();
    if (slot == nullptr) {
        return;
    }
    if (kind == 1) {
        if (firstVideoPts < 0) {
            firstVideoPts = slot->pts;
        }
        if (videoBasePts < 0) {
            videoBasePts = slot->pts;
        }
    } else {
        if (firstAudioPts < 0) {
            firstAudioPts = slot->pts;
        }
        if (audioBasePts < 0) {
            audioBasePts = slot->pts;
        }
    }
}

// Returns 1 only in the step that starts playback. Rule 1 waits for video, any other for whichever
// is ready first. While draining nothing more will arrive, so playback starts with what there is.
int KXPlayerProgram::TryStart(int startRule, int draining, const KXPlayerRenderState& state) {
    if (started) {
        return 0;
    }
    const int videoReady = IsReadyToStart(1, state);
    const int audioReady = IsReadyToStart(2, state);
    const bool go = (startRule == 1 ? videoReady != 0 : (videoReady || audioReady)) || draining;
    if (!go) {
        return 0;
    }
    started = 1;
    // The zero point for elapsed time in ReleaseVideo, ReleaseAudio and CheckStarvation.
    startTick = KXWGetTickCount();
    int32_t mode;
    if (m_engine == nullptr || m_engine->RenderEnabled()) {
        mode = hiddenMode ? 3 : 1;
    } else {
        mode = latencyMode == 1 ? 3 : 2;
    }
    SendRenderMode(mode, 0);
    return 1;
}

// ---- release -----------------------------------------------------------------------------------

int KXPlayerProgram::ReleaseSlot(KXPlayerFrameQueue* queue, KXPlayerFrameSlot* slot) {
    // The renderer reads the mark on its own thread.
    __atomic_store_n(&slot->mark, 1, __ATOMIC_RELEASE);
    // The signal comes after the mark, so a renderer woken by it finds the slot released. Whatever
    // the renderer reads from the slot must be written before this store.
    queue->SignalConsumer();
    return 0;
}

// n is the number of frames released so far; it comes back raised by those released here. Each
// round of the loop looks at the next unreleased picture and compares it with the sound, an
// external clock or the tick clock.
int KXPlayerProgram::ReleaseVideo(int n, const KXPlayerRenderState& state) {
    if (videoRender == nullptr) {
        return n;
    }
    const int32_t rate = VideoClockRate();
    const bool audioMaster = syncMode == 1 && AudioUsable() && isSpeedOne(speedNum, speedDen);
    while (n < kReleasePerStep) {
        KXPlayerFrameSlot* q = videoRender->FirstUnmarked();
        if (q == nullptr) {
            break;
        }
        // The marked picture is not released yet. The clock is cleared, and the picture becomes
        // the base of the next start. The wall time base is kept.
        if (videoMarkerArmed && videoMarkerPts >= 0 && q->pts == videoMarkerPts) {
            videoMarkerArmed = 0;
            Resync(1, 0);
            break;
        }
        // With sound as master this test is left out, as the pictures then follow the pts of the
        // sound through a jump.
        if (!audioMaster && lastShownVideoPts >= 0 &&
            std::llabs(q->pts - lastShownVideoPts) > kJumpSeconds * rate) {
            Resync(1, 1);
            break;
        }
        const bool draining = m_engine != nullptr && m_engine->RenderState() == 6;
        // While draining, the sound leads only as long as more of it is to play: a sent packet
        // that a drained decoder never turned into sound would hold the pictures for ever.
        const bool audioDrained =
            audioDecoder != nullptr && audioDecoder->DrainState() == KX_DECODER_DRAIN_DONE;
        const int64_t lastAudioToPlay = audioDrained ? lastDecodedAudioPts : lastSentAudioPts;
        // audioMaster is tested first, which also guarantees that audioPackets is not null. Before
        // the first sound plays, the tick clock is used instead.
        const bool audioClock = audioMaster && audioBasePts >= 0 && state.playingAudioPts >= 0 &&
                                (MBUFFERCount(audioPackets) > 1 ||
                                 state.playingAudioPts < lastAudioToPlay || !draining);
        int64_t masterPts = -1;
        int32_t masterRate = -1;
        GetMasterClock(&masterPts, &masterRate);
        // Needs sync mode 3, while the sound leads only in mode 1, so the two clocks never
        // compete.
        const bool external = masterPts >= 0 && syncMode == 3 && masterRate > 0;
        if (audioClock || external) {
            const int64_t master = external ? masterPts : state.playingAudioPts;
            const int64_t masterClockRate = external ? masterRate : AudioClockRate();
            // Converts the master time to video ticks and adds the lead: a sound pts of 48000 at
            // 48000 Hz becomes 90000 + 4500 = 94500, and pictures up to that pts are released.
            const int64_t due = master * rate / masterClockRate + rate * kLeadMs / 1000;
            if (due >= q->pts) {
                ReleaseSlot(videoRender, q);
                lastShownVideoPts = q->pts;
                ++n;
                if (m_engine != nullptr && m_engine->StatisticsOn()) {
                    ++frameCount;
                }
            } else {
                break;
            }
            // Once the picture on screen has reached the due time, one release is enough.
            // Otherwise the loop goes on with the next late picture, up to the limit per step.
            if (state.shownVideoPts >= due) {
                break;
            }
            continue;
        }
        // Too far behind the source: all decoded pictures go out at once, even beyond the limit
        // per step, and the clock is cleared so that playback starts again at the newer position.
        if (BufferedMs(1, state) > maxLag) {
            int released = 0;
            for (KXPlayerFrameSlot* s = videoRender->FirstUnmarked(); s != nullptr;
                 s = videoRender->FirstUnmarked()) {
                ReleaseSlot(videoRender, s);
                lastShownVideoPts = s->pts;
                ++released;
            }
            if (released > 0) {
                ClearClockState();
            }
            return n + released;
        }
        if (videoBasePts < 0) {
            break;
        }
        // f is the stream time since the base, e the elapsed time at the current speed, both in
        // milliseconds. At double speed a picture 180000 ticks on has f = 2000 and is due after
        // 1000 ms. In reverse both run below zero, so the comparison is turned round.
        const int64_t f = (q->pts - videoBasePts) * 1000 / rate;
        const double x = clockSpeed(speedNum, speedDen, sourceHandlesSpeed);
        const double e = static_cast<double>(nowTick() - static_cast<int64_t>(startTick)) * x;
        if ((x > 0 && e >= f) || (x < 0 && f >= e)) {
            ReleaseSlot(videoRender, q);
            lastShownVideoPts = q->pts;
            ++n;
            if (m_engine != nullptr && m_engine->StatisticsOn()) {
                ++frameCount;
            }
        } else {
            break;
        }
        // Normally one picture per step. Only forward playback more than 500 ms late goes on to
        // the next one.
        if (!(x > 0 && e > f + kLateMs)) {
            break;
        }
    }
    return n;
}

void KXPlayerProgram::CopyToAudioCopyQueue(const KXPlayerFrameSlot* slot) {
    // With no free slot the copy is left out without a report; a slow reader of the copies must
    // not hold up the playback.
    if (audioCopy == nullptr || slot->frame == nullptr) {
        return;
    }
    KXPlayerFrameSlot* copy = audioCopy->Reserve(0);
    if (copy == nullptr || copy->frame == nullptr) {
        return;
    }
    // av_frame_ref expects an empty destination, so the old reference is released first. The new
    // one shares the sample buffers by reference count; no samples are copied.
    av_frame_unref(copy->frame);
    if (av_frame_ref(copy->frame, slot->frame) < 0) {
        return;
    }
    copy->kind = KX_PLAYER_SLOT_KIND_FRAME;
    copy->format = slot->format;
    copy->pts = slot->pts;
    copy->clockRate = slot->clockRate;
    copy->sampleRate = slot->sampleRate;
    copy->bitsPerSample = slot->bitsPerSample;
    copy->channels = slot->channels;
    copy->samples = slot->samples;
    copy->mark = 0;
    audioCopy->Commit();
}

// n counts as in ReleaseVideo. In sync mode 1 the sound is the master and one frame goes out per
// step without looking at a clock; in other modes it is paced by the tick clock.
int KXPlayerProgram::ReleaseAudio(int n, const KXPlayerRenderState& /*state*/) {
    if (audioRender == nullptr) {
        return n;
    }
    const int32_t rate = AudioClockRate();
    while (n < kReleasePerStep) {
        KXPlayerFrameSlot* q = audioRender->FirstUnmarked();
        if (q == nullptr) {
            break;
        }
        // Sound frames need not begin exactly at the marker, so the first one up to one second
        // (rate ticks) after it counts as reaching it. It is not released before the restart.
        if (audioMarkerArmed && audioMarkerPts >= 0 && q->pts >= audioMarkerPts &&
            q->pts <= audioMarkerPts + rate) {
            SendRenderMode(2, 0);
            ClearClockState();
            audioMarkerArmed = 0;
            break;
        }
        bool release = false;
        bool more = false;
        if (syncMode == 1) {
            release = true;
        } else {
            if (lastPlayedAudioPts >= 0 &&
                std::llabs(q->pts - lastPlayedAudioPts) > kJumpSeconds * rate) {
                Resync(1, 1);
                break;
            }
            if (audioBasePts < 0) {
                break;
            }
            const int64_t f = (q->pts - audioBasePts) * 1000 / rate;
            // audioOffset is in milliseconds; a positive value makes each frame due earlier.
            const int64_t e = nowTick() + audioOffset - static_cast<int64_t>(startTick);
            release = e >= f;
            more = e >= f + kLateMs;
        }
        if (!release) {
            break;
        }
        // Kept as the pattern for InsertSilence, which copies the format and continues from this
        // pts. 1024 samples at 48000 Hz give a duration of 21 ms, rounded down.
        lastAudioFormat.rate = q->sampleRate;
        lastAudioFormat.bits = q->bitsPerSample;
        lastAudioFormat.channels = q->channels;
        lastAudioFormat.samples = q->samples;
        lastAudioFormat.pts = q->pts;
        lastAudioFormat.duration = q->sampleRate > 0 ? q->samples * 1000 / q->sampleRate : 0;
        lastAudioFormatKnown = 1;
        lastPlayedAudioPts = q->pts;
        silenceActive = 0;
        // Copied before the release: after it the renderer may already be working on the slot.
        CopyToAudioCopyQueue(q);
        ReleaseSlot(audioRender, q);
        ++n;
        if (syncMode == 1 || !more) {
            break;
        }
    }
    return n;
}

// ---- starvation --------------------------------------------------------------------------------

int KXPlayerProgram::InsertSilence(const KXPlayerRenderState& state) {
    // Puts one frame of silence, shaped like the last played frame, into the render queue. Returns
    // -1 when no sound was played since the last flush or no slot can be had; the caller then has
    // to resync.
    if (!lastAudioFormatKnown || audioRender == nullptr || lastAudioFormat.rate <= 0 ||
        lastAudioFormat.channels <= 0 || lastAudioFormat.samples <= 0) {
        return -1;
    }
    // Has to be read before the commit, which would count the silence itself.
    const bool waiting = audioRender->Count() > 0;
    KXPlayerFrameSlot* slot = audioRender->Reserve(0);
    if (slot == nullptr || slot->frame == nullptr) {
        return -1;
    }
    AVFrame* frame = slot->frame;
    av_frame_unref(frame);
    // Silence is always 16-bit interleaved, whatever the format of the stream. Format, sample
    // count and channel layout must be set before av_frame_get_buffer, which computes the buffer
    // size from them.
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = lastAudioFormat.samples;
    frame->sample_rate = lastAudioFormat.rate;
    av_channel_layout_default(&frame->ch_layout, lastAudioFormat.channels);
    if (av_frame_get_buffer(frame, 0) < 0) {
        return -1;
    }
    av_samples_set_silence(frame->data, 0, frame->nb_samples, lastAudioFormat.channels,
                           AV_SAMPLE_FMT_S16);
    // The bytes actually used, without padding: 2 * 2 * 1024 = 4096 for stereo.
    frame->linesize[0] = 2 * lastAudioFormat.channels * lastAudioFormat.samples;
    // Follows directly on the last sound: with 21 ms at a rate of 90000 that is 1890 ticks later.
    // As the pattern's pts moves along below, repeated silence forms an unbroken row.
    const int64_t pts = lastAudioFormat.pts +
                        static_cast<int64_t>(AudioClockRate()) * lastAudioFormat.duration / 1000;
    frame->pts = pts;
    slot->kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot->format = KX_PLAYER_SAMPLEFMT_S16;
    slot->pts = pts;
    slot->clockRate = AudioClockRate();
    slot->sampleRate = lastAudioFormat.rate;
    slot->bitsPerSample = 16;
    slot->channels = lastAudioFormat.channels;
    slot->samples = lastAudioFormat.samples;
    slot->absoluteTime = state.audioStartTick > 0 ? state.audioStartTick * 1000 + audioClockUs : -1;
    slot->absoluteTimeUnits = 1000000;
    // Already released when committed, so ReleaseAudio passes over it and the renderer can play it
    // at once.
    slot->mark = 1;
    lastPlayedAudioPts = pts;
    lastAudioFormat.pts = pts;
    // Makes DecodeAudio drop sound that arrives late for the time the silence has covered, until
    // real sound is released again.
    silenceActive = 1;
    audioClockUs += static_cast<int64_t>(lastAudioFormat.samples) * 1000000 / lastAudioFormat.rate;
    CopyToAudioCopyQueue(slot);
    audioRender->Commit();
    // Frames already waiting are not released yet and would stand in front of the silence, so it
    // is moved ahead of them.
    if (waiting) {
        audioRender->MoveToFront(slot);
    }
    audioRender->SignalConsumer();
    return 0;
}

void KXPlayerProgram::CheckStarvation(const KXPlayerRenderState& state) {
    if (!started) {
        return;
    }
    const bool audioUsable = AudioUsable() != 0;
    const bool outputLow = state.audioQueuedMs <= kStarvedOutputMs;
    // Mode 1 never stops for lack of data: missing sound is filled with silence and missing
    // pictures are ignored.
    if (latencyMode == 1) {
        if (audioUsable && audioRender->FrontReady() == nullptr && audioRender->FreeCount() > 0 &&
            outputLow) {
            InsertSilence(state);
        }
        return;
    }
    const bool audioStarving = !audioUsable || (audioRender->FrontReady() == nullptr && outputLow);
    const bool videoUsable = videoPackets != nullptr && videoRender != nullptr;
    bool videoStarving = true;
    if (videoUsable) {
        videoStarving = false;
        // An empty queue is not enough: the last picture must also have had its full time. Shown
        // 2000 ms after the base with a duration of 40 ms, it starves from 2040 ms on. Before the
        // first picture there is no starvation.
        if (videoRender->Count() == 0 && lastShownVideoPts >= 0 && videoBasePts >= 0) {
            const double x = clockSpeed(speedNum, speedDen, sourceHandlesSpeed);
            const double elapsed =
                static_cast<double>(nowTick() - static_cast<int64_t>(startTick)) * x;
            const int64_t shown =
                (lastShownVideoPts - videoBasePts) * 1000 / VideoClockRate() + videoFrameDuration;
            videoStarving = elapsed >= shown;
        }
    }
    // With only one usable kind, that one alone decides on stopping to buffer again.
    if (!audioUsable) {
        if (videoUsable && videoStarving) {
            Resync(1, clearOnStarvation);
        }
        return;
    }
    if (!videoUsable) {
        if (audioStarving) {
            Resync(1, clearOnStarvation);
        }
        return;
    }
    // Video alone running dry does not stop the sound.
    if (!audioStarving) {
        return;
    }
    // Sound that has not begun since the start or a seek has no frame for silence to copy: the
    // program waits for it again, but nothing jumped. The stream's wall time stays, or the
    // pictures would carry no time until the next key frame brings it again.
    const int clear = lastAudioFormatKnown ? clearOnStarvation : 0;
    // Both are dry: stop and buffer again. With only the sound missing, silence keeps the clock
    // and the pictures going, and a resync is made only if that fails.
    if (videoStarving) {
        Resync(1, clear);
    } else if (InsertSilence(state) != 0) {
        Resync(1, clear);
    }
}

void KXPlayerProgram::DropAudioOverflow(const KXPlayerRenderState& state) {
    if (!started || (syncMode != 1 && syncMode != 3) || audioPackets == nullptr) {
        return;
    }
    const uint64_t now = KXWGetTickCount();
    // Takes out one packet at a time, more than 10 ms apart, so the lag shrinks in small gaps
    // instead of one long one. The last packet is never taken. Outside latency mode 1, maxLag is
    // too large for this to happen.
    if (BufferedMs(2, state) > maxLag && now - lastAudioDropTick > 10 &&
        MBUFFERCount(audioPackets) > 1) {
        MBUFFERPop(audioPackets);
        lastAudioDropTick = now;
    }
}

// Sends playback back to waiting: TryStart has to find enough data again. With clearAbsolute,
// pictures carry no wall time until a packet brings a new one.
void KXPlayerProgram::Resync(int pause, int clearAbsolute) {
    if (pause) {
        SendRenderMode(2, 0);
    }
    ClearClockState();
    if (clearAbsolute) {
        absoluteBase = absoluteBasePts = -1;
    }
}

// ---- end of stream and idleness ----------------------------------------------------------------

int32_t KXPlayerProgram::PacketsKept() const {
    // Nothing follows the packets of a draining stop: the newest goes to its decoder too, or a
    // file's last picture and sound would never be decoded.
    return m_engine != nullptr && m_engine->RenderState() == 6 ? 0 : 1;
}

// Can be called in every step: each decoder is told once, after its last packet was handed over.
// The sent flags are reset when a decoder is created or flushed.
void KXPlayerProgram::SendEndOfStream() {
    if (videoDecoder != nullptr && !m_videoEosSent &&
        (videoPackets == nullptr || MBUFFERCount(videoPackets) <= PacketsKept())) {
        videoDecoder->EndOfStream();
        m_videoEosSent = 1;
    }
    if (audioDecoder != nullptr && !m_audioEosSent &&
        (audioPackets == nullptr || MBUFFERCount(audioPackets) <= PacketsKept())) {
        audioDecoder->EndOfStream();
        m_audioEosSent = 1;
    }
}

// Looks at packets and decoders only; decoded frames may still be waiting in the queues. A missing
// decoder counts as drained.
int KXPlayerProgram::IsDrained() const {
    if (videoPackets != nullptr && MBUFFERCount(videoPackets) > PacketsKept()) {
        return 0;
    }
    if (audioPackets != nullptr && MBUFFERCount(audioPackets) > PacketsKept()) {
        return 0;
    }
    if (videoDecoder != nullptr && videoDecoder->DrainState() != KX_DECODER_DRAIN_DONE) {
        return 0;
    }
    if (audioDecoder != nullptr && audioDecoder->DrainState() != KX_DECODER_DRAIN_DONE) {
        return 0;
    }
    return 1;
}

int KXPlayerProgram::IsIdle() const {
    if (!active) {
        return 1;
    }
    // The limits match the decode steps: sound needs more than one free slot to fetch a frame,
    // video needs one.
    const bool audioCan = audioPackets != nullptr && audioDecoded != nullptr &&
                          MBUFFERCount(audioPackets) > 1 && audioDecoded->FreeCount() > 1;
    const bool videoCan = videoPackets != nullptr && videoDecoded != nullptr &&
                          MBUFFERCount(videoPackets) > 1 && videoDecoded->FreeCount() > 0;
    if (audioCan || videoCan) {
        return 0;
    }
    return postProcess == nullptr || postProcess->IsIdle() ? 1 : 0;
}

int KXPlayerProgram::IsWaitingForData() const {
    if (!active) {
        return 0;
    }
    // The result is 0 only while inactive or while the sound leads and has packets in reserve.
    const bool audioMasterRunning =
        syncMode == 1 && AudioUsable() && audioBasePts >= 0 && MBUFFERCount(audioPackets) > 1;
    return audioMasterRunning ? 0 : 1;
}

// Empties packets and decoders but keeps the decoders, codecs and parameter sets, so decoding goes
// on at the next key frame. Clock state and decoded frames are not touched here.
void KXPlayerProgram::Flush() {
    if (videoPackets != nullptr) {
        MBUFFERReset(0, videoPackets);
    }
    if (audioPackets != nullptr) {
        MBUFFERReset(0, audioPackets);
    }
    if (videoDecoder != nullptr) {
        videoDecoder->Flush();
    }
    if (audioDecoder != nullptr) {
        audioDecoder->Flush();
    }
    m_videoEosSent = m_audioEosSent = 0;
    m_changeDrain = 0;
    ptsRing.readIndex = 0;
    waitingForKeyFrame = 1;
    // No silence may be modelled on sound from before the flush.
    lastAudioFormatKnown = 0;
    lastAudioFormat = AudioFormat{};
}

// ---- snapshots ---------------------------------------------------------------------------------

void KXPlayerProgram::SaveSnapshots() {
    // Requests stay pending until a decoder exists and the decoded queue still holds a picture to
    // convert.
    if (videoDecoder == nullptr || videoDecoded == nullptr ||
        videoDecoded->OldestHeld() == nullptr) {
        return;
    }
    if (jpegPath[0] != 0) {
        const int result = videoDecoder->ConvertToJPG(jpegPath);
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, 16, 0, 5, 0, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        putU32(&out, id);
        putU32(&out, result);
        const int32_t pathBytes = static_cast<int32_t>(std::strlen(jpegPath)) + 1;
        const int32_t at = KXWByteBufferGetPos(&out);
        // The path goes with its closing zero; one that is too long is cut to the rest of the
        // payload.
        std::memcpy(msg.payload + at, jpegPath, std::min(pathBytes, kKXPlayerMsgPayloadMax - at));
        PostReply(16, 5, msg.payload, std::min(at + pathBytes, kKXPlayerMsgPayloadMax),
                  jpegUserValue);
        // Cleared whether or not the conversion worked: each request gets one try and one reply.
        jpegPath[0] = 0;
    }
    if (pictureRecord != nullptr) {
        const int result = videoDecoder->ConvertPicture(pictureRecord, 0);
        uint8_t payload[12];
        KXWByteBuffer out;
        KXWByteBufferInit(payload, 0, 0, sizeof(payload), &out);
        putU32(&out, id);
        // The record's address goes along as 8 bytes, so the receiver can match the reply to its
        // request; with the id that makes the 12 bytes. The pointer is forgotten afterwards and
        // not deleted.
        KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(pictureRecord), &out);
        PostReply(0x40060044, result == 0 ? 0 : -1, payload, sizeof(payload));
        pictureRecord = nullptr;
    }
}

void KXPlayerProgram::SaveStopPicture() {
    if (stopPicturePath[0] == 0) {
        return;
    }
    // A picture held by the decoded queue can be converted even after the decoder is gone. With
    // neither, the reply carries -1.
    int result = -1;
    if (videoDecoder != nullptr) {
        result = videoDecoder->ConvertToJPG(stopPicturePath);
    } else if (videoDecoded != nullptr) {
        result = KXPlayerDecoder::ConvertHeldToJPG(videoDecoded, stopPicturePath);
    }
    PostReply(0x40060059, result, reinterpret_cast<const uint8_t*>(stopPicturePath),
              static_cast<int32_t>(std::strlen(stopPicturePath)) + 1);
}

// ---- statistics --------------------------------------------------------------------------------

void KXPlayerProgram::UpdateStatistics() {
    if (m_engine == nullptr) {
        return;
    }
    const int32_t* params = m_engine->StatisticsParams();
    const uint64_t now = KXWGetTickCount();
    // The first call only sets the starting points; there is no window to measure yet.
    if (!statsStarted) {
        statsStarted = 1;
        statsStart = windowStart = now;
        lastReport = 0;
        frameCount = 0;
        return;
    }
    if (now - windowStart < 1000) {
        return;
    }
    const uint64_t elapsed = now - windowStart;
    // Adding half the divisor rounds to the nearest number: 25 frames in 1010 ms give 25505 / 1010
    // = 25, where plain division would give 24.
    measuredRate = static_cast<int32_t>((frameCount * 1000 + elapsed / 2) / elapsed);
    const int32_t reference = paramSets.frameRate > 0 ? paramSets.frameRate : nominalFrameRate;
    // params[3] is a percentage of the expected rate: with 80 and 25 frames per second, a window
    // below 20 adds its whole length to lowRateMs.
    if (measuredRate < reference * params[3] / 100) {
        lowRateMs += static_cast<int64_t>(elapsed);
    }
    frameCount = 0;
    windowStart = now;
    const uint64_t sinceStart = now - statsStart;
    // params[1] and params[2] limit reports to a span of seconds after the start, with -1 for no
    // end; params[0] is the least distance in milliseconds between two reports.
    const bool afterEarliest = sinceStart >= static_cast<uint64_t>(params[1]) * 1000;
    const bool beforeLatest =
        params[2] == -1 || sinceStart <= static_cast<uint64_t>(params[2]) * 1000;
    if (afterEarliest && beforeLatest &&
        (lastReport == 0 || now - lastReport >= static_cast<uint64_t>(params[0]))) {
        uint8_t payload[4];
        KXWByteBuffer out;
        KXWByteBufferInit(payload, 0, 0, sizeof(payload), &out);
        putU32(&out, measuredRate);
        PostReply(0x40000047, 4, payload, sizeof(payload));
        lastReport = now;
    }
}

void KXPlayerProgram::ReportLowRateRatio() {
    if (!statsStarted) {
        return;
    }
    const uint64_t since = KXWGetTickCount() - statsStart;
    // The share of the time since the start spent below the wanted rate, from 0 to 1. It is sent
    // as the raw bytes of the double in the machine's order, unlike the big-endian numbers of the
    // other reports.
    const double ratio = since > 0 ? static_cast<double>(lowRateMs) / since : 0.0;
    uint8_t payload[8];
    std::memcpy(payload, &ratio, sizeof(ratio));
    PostReply(0x40000047, 5, payload, sizeof(payload));
}

void KXPlayerProgram::ResetStatistics() {
    nominalFrameRate = 0;
    frameCount = 0;
    measuredRate = 0;
    windowStart = statsStart = lastReport = 0;
    lowRateMs = 0;
    statsStarted = 0;
}

// ---- post-process queues -----------------------------------------------------------------------

int KXPlayerProgram::SetupPostProcessQueues() {
    // Gives the sound a render queue of its own when post-processing needs to stand between
    // decoder and output. Returns 1 when the render queues are new or differ from what the options
    // call for, 0 when nothing changed.
    int changed = 0;
    const bool audioOptions = postProcess != nullptr && postProcess->HasAudioOptions();
    if (audioOptions && audioRender == audioDecoded && audioDecoded != nullptr) {
        auto* own = new KXPlayerFrameQueue(10, -1);
        // Without its pool the new queue is useless: it is deleted and the sound keeps going
        // straight to the output.
        if (own->SetPool(20480, nullptr) != 0) {
            delete own;
            return 0;
        }
        if (m_engine != nullptr && !m_engine->TranscodeDriven()) {
            // The output now empties the new queue and no longer the decoded one, so the wake
            // event moves along with it.
            audioDecoded->SetProducerEvent(nullptr);
            own->SetProducerEvent(m_engine->GetWakeEvent());
        }
        audioRender = own;
        // This case is only reported: audioRender still points to the separate queue on return.
        changed = 1;
    } else if (!audioOptions && audioRender != audioDecoded) {
        changed = 1;
    }
    if (videoRender != videoDecoded) {
        changed = 1;
    }
    return changed;
}
