/*
 * Encodes pictures and sound from frame queues into packet buffers, steered by commands from a
 * message queue. Step is one pass: it takes at most one command, completes a drained stop, then
 * moves pictures and sound through their encoders, which are opened at the first frame unless some
 * were adopted. Sound may pass through a processing chain first; m_audioRead names the queue the
 * encoder side reads in either case. AAC is cut into blocks of samples before encoding, G.711 into
 * frames of bytes after it. A draining stop is answered when both sides have set their bit in
 * m_doneFlags.
 */
#include "player/codec/kxplayerencodepipeline.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitstream/kx_es.h"
#include "bitstream/kx_nal.h"
#include "net/rtsp/kxsdp.h"
#include "player/audio/kx_vad_detector.h"
#include "player/audio/kxaudioprocesschain.h"
#include "player/codec/kxplayercodec.h"
#include "player/codec/kxplayerencoderffmpeg.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermsg.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kLogModule = 5;

// Ids of the commands Configure handles, except kNotification, which goes out with the level
// event.
constexpr uint32_t kStart = 3;
constexpr uint32_t kStop = 4;
constexpr uint32_t kPause = 5;
constexpr uint32_t kOutputFormat = 14;
constexpr uint32_t kNotification = 16;
constexpr uint32_t kAdoptEncoders = 22;
constexpr uint32_t kInputQueues = 23;
constexpr uint32_t kEncodeParams = 28;
constexpr uint32_t kMute = 0x800E0041;
constexpr uint32_t kAudioOption = 0x800E0045;

constexpr int32_t kLevelEvent = 6;
constexpr uint64_t kLevelPeriodMs = 500;
constexpr int32_t kAacBlock = 1024;
constexpr int32_t kG711FrameBytes = 1024;
constexpr int32_t kAudioBitRate = 64000;
// Output room kept free beyond a packet: a packet that does not fit waits for the next pass.
constexpr int32_t kVideoMargin = 512;
constexpr int32_t kAacRoom = 8192;
constexpr int32_t kVideoOutputFrames = 126;
constexpr int32_t kChainSlots = 10;
constexpr int32_t kChainPool = 20480;
constexpr int kAudioFramesPerPass = 4;

// Audio option -> chain stage: 3 echo control, 4 howling suppression, 8 noise suppression,
// 9 gain control, 10 band filter.
struct OptionStage {
    int32_t option;
    int32_t stage;
};
constexpr OptionStage kOptionStages[] = {{3, 0}, {4, 5}, {8, 1}, {9, 4}, {10, 3}};

bool isAac(int32_t codec) {
    return codec == KX_PLAYER_CODEC_AAC;
}

// Messages carry pointers as 64-bit numbers, so they have a meaning only inside the process that
// wrote them.
template <typename T>
T* fromAddress(uint64_t value) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

int32_t readI32(KXWByteBuffer* in) {
    return static_cast<int32_t>(KXWByteBufferGetU32BE(in));
}

uint64_t readU64(KXWByteBuffer* in) {
    return KXWByteBufferGetU64BE(in);
}

// A 32-byte settings block: big-endian words, the first two not read.
KXPlayerEncodeParams readParams(KXWByteBuffer* in) {
    KXPlayerEncodeParams params{};
    readI32(in);
    readI32(in);
    params.gopSize = readI32(in);
    params.width = readI32(in);
    params.height = readI32(in);
    params.bitRate = readI32(in);
    params.sampleRate = readI32(in);
    params.channels = readI32(in);
    return params;
}

// The one pts fills both timestamps. Type 1 is used for the parameter sets ahead of a key picture,
// type 0 for pictures and sound.
MBUFFERFrameInfo frameInfo(int32_t length, int64_t pts, uint32_t type, bool key) {
    MBUFFERFrameInfo info{};
    info.dataLen = length;
    info.timestamp = pts;
    info.timestamp2 = pts;
    MBUFFERFrameSetType(type, &info);
    MBUFFERFrameSetBit28(key ? 1 : 0, &info);
    return info;
}

void setClock(int32_t clock, MBUFFER* output) {
    // An unknown clock leaves the time base alone, and an equal one is not set again.
    if (clock > 0 && MBUFFERGetTimeBase(output) != clock) {
        MBUFFERSetTimeBase(clock, output);
    }
}

// Makes a sound slot's AVFrame describe its 16-bit samples.
void describeAudio(KXPlayerFrameSlot* slot) {
    AVFrame* frame = slot->frame;
    if (frame == nullptr || slot->samples <= 0 || slot->channels <= 0) {
        return;
    }
    const int format = kx_player_samplefmt_to_av(slot->format);
    frame->format = format >= 0 ? format : AV_SAMPLE_FMT_S16;
    frame->nb_samples = slot->samples;
    frame->sample_rate = slot->sampleRate;
    // The old layout is released before a default one is built for the new channel count; a
    // matching layout is kept as it is.
    if (frame->ch_layout.nb_channels != slot->channels) {
        av_channel_layout_uninit(&frame->ch_layout);
        av_channel_layout_default(&frame->ch_layout, slot->channels);
    }
    const int bytes = slot->format == KX_PLAYER_SAMPLEFMT_FLTP ? 4 : 2;
    // The samples lie interleaved in one plane, so the line size covers all channels: 1,024 stereo
    // samples of two bytes give 4,096. Planar float has a plane per channel and keeps its line
    // size.
    if (slot->format != KX_PLAYER_SAMPLEFMT_FLTP) {
        frame->linesize[0] = bytes * slot->samples * slot->channels;
    }
}

}  // namespace

// A frame slot with its own AVFrame, outside any queue.
struct KXPlayerEncodePipeline::OwnedSlot {
    KXPlayerFrameSlot slot{};
    // The allocation can fail and leave the frame null, so the user of a new slot has to check it.
    OwnedSlot() { slot.frame = av_frame_alloc(); }
    ~OwnedSlot() { av_frame_free(&slot.frame); }
};

KXPlayerEncodePipeline::KXPlayerEncodePipeline() = default;

KXPlayerEncodePipeline::~KXPlayerEncodePipeline() {
    DeleteEncoders();
    if (m_fifo != nullptr) {
        av_audio_fifo_free(m_fifo);
    }
    // The chain holds a bare pointer to its output queue, so it has to go before the queue does.
    m_chain.reset();
    m_chainOutput.reset();
}

// Loudness as a number from 0 to 90: the mean absolute sample in decibels relative to 65,535, cut
// towards zero, plus 96. A mean of 1,000 gives -36.3, so 60; the largest mean, 32,768, gives
// -6.02, so 90; a mean of 1 gives 0. A mean of zero is answered beforehand, since it has no
// logarithm.
int32_t KXPlayerEncodePipeline::LevelOf(const int16_t* samples, int32_t count) {
    if (samples == nullptr || count <= 0) {
        return 0;
    }
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Widened first, because the absolute value of -32,768 does not fit in 16 bits.
        sum += std::abs(static_cast<int32_t>(samples[i]));
    }
    const int64_t m = sum / count;
    if (m == 0) {
        return 0;
    }
    // A floating-point quotient: an integer one would be 0 for every block below full scale.
    return static_cast<int32_t>(20.0 * std::log10(static_cast<double>(m) / 65535.0)) + 96;
}

// The waiting picture packet goes with the encoder that made it, and the end marks are cleared so
// that a later encoder can be drained in its turn.
void KXPlayerEncodePipeline::DeleteEncoders() {
    KXPlayerEncodedPacketFree(&m_pendingVideo);
    m_hasPendingVideo = false;
    m_audioEncoder.reset();
    m_videoEncoder.reset();
    m_audioEnded = false;
    m_videoEnded = false;
}

// ---- Wiring ----

int KXPlayerEncodePipeline::SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
    m_commands.store(commands);
    m_replies.store(replies);
    return 0;
}

int KXPlayerEncodePipeline::SetInputQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video) {
    m_audioInput.store(audio);
    m_videoInput.store(video);
    // Without a chain the encoder reads the input directly. With one it goes on reading the
    // chain's output, and just the chain is pointed at the new input.
    if (!m_chainOutput) {
        m_audioRead.store(audio);
    }
    if (m_chain) {
        RewireChain();
    }
    return 0;
}

int KXPlayerEncodePipeline::SetOutputQueues(MBUFFER* video, MBUFFER* audio) {
    m_videoOutput.store(video);
    m_audioOutput.store(audio);
    return 0;
}

// The sound queue given back is the one the encoder side reads, so it is the chain's output while
// a chain is in place.
int KXPlayerEncodePipeline::GetInputQueues(KXPlayerFrameQueue** audio, KXPlayerFrameQueue** video) {
    if (audio != nullptr) {
        *audio = m_audioRead.load();
    }
    if (video != nullptr) {
        *video = m_videoInput.load();
    }
    return 0;
}

// The video part needs an encoder that exists, since the parameter sets come from it; the sound
// part depends on the codec number alone.
void KXPlayerEncodePipeline::GetMediaInfo(RTSPMEDIAINFO* info) {
    if (info == nullptr) {
        return;
    }
    if (m_videoEncoder &&
        (m_videoCodec == KX_PLAYER_CODEC_H264 || m_videoCodec == KX_PLAYER_CODEC_H265)) {
        const bool h264 = m_videoCodec == KX_PLAYER_CODEC_H264;
        std::snprintf(info->videoEncoding, sizeof(info->videoEncoding), "%s",
                      h264 ? "H264" : "H265");
        info->videoClockRate = 90000;
        info->ClearParamSets();
        std::vector<uint8_t> extra(KXPlayerEncoderFFMpeg::kExtraDataMax);
        const int length = m_videoEncoder->GetExtraData(extra.data());
        // The form check below looks at the first four bytes, so shorter data is passed over.
        if (length > 4) {
            const uint8_t* data = extra.data();
            // Either start code counts, the three-byte 0 0 1 or the four-byte 0 0 0 1.
            if (data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) {
                // Start-code form: each unit up to the next start code.
                constexpr int kUnits = 16;
                int32_t count = 0;
                int32_t offsets[kUnits];
                int32_t lengths[kUnits];
                int32_t types[kUnits];
                if (h264) {
                    kx_h264_split_nals(data, length, 1, &count, offsets, lengths, types, kUnits);
                } else {
                    kx_h265_split_nals(data, length, 1, &count, offsets, lengths, types, kUnits);
                }
                for (int32_t i = 0; i < count; ++i) {
                    if (lengths[i] > 0) {
                        info->AddParamSet(data + offsets[i], lengths[i]);
                    }
                }
            } else {
                // Length-prefixed form.
                for (int offset = 0; offset + 4 <= length;) {
                    const int32_t unit = (data[offset] << 24) | (data[offset + 1] << 16) |
                                         (data[offset + 2] << 8) | data[offset + 3];
                    // A unit must fit in what is left after its prefix. With 30 bytes in all and a
                    // first unit of 20, the next prefix is at 24 and its unit may have 2 bytes at
                    // most; anything else ends the walk.
                    if (unit <= 0 || unit > length - offset - 4) {
                        break;
                    }
                    info->AddParamSet(data + offset + 4, unit);
                    offset += 4 + unit;
                }
            }
        }
    }
    if (m_audioCodec == KX_PLAYER_CODEC_G711A || m_audioCodec == KX_PLAYER_CODEC_G711U) {
        const bool alaw = m_audioCodec == KX_PLAYER_CODEC_G711A;
        std::snprintf(info->audioEncoding, sizeof(info->audioEncoding), "%s",
                      alaw ? "PCMA" : "PCMU");
        info->audioClockRate = alaw ? 8000 : 16000;
        info->audioChannels = 1;
    }
}

// ---- Commands ----

void KXPlayerEncodePipeline::Reply(const KXPlayerMsg& msg) {
    KXPlayerMsgQueue* replies = m_replies.load();
    // A reply the queue does not take is logged and not sent again; without a reply queue it is
    // dropped silently.
    if (replies != nullptr && replies->Put(&msg) != 0) {
        KXWLogPrint(kLogModule, 2, "EncodePipeline(%p): reply 0x%x lost\n",
                    static_cast<void*>(this), msg.id);
    }
}

// Carries out one command. Most cases fall through to the reply at the end, which echoes the
// command with param 0. A draining stop is answered later by Step, an audio option by its own
// method, and a mute or an output format gets no reply.
void KXPlayerEncodePipeline::Configure(const KXPlayerMsg& msg) {
    // Reading the payload works on a message that can be changed, while msg is const and still
    // serves for the reply.
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    KXPlayerMsg reply = msg;
    reply.param = 0;
    switch (msg.id) {
        case kStart:
            m_state.store(1);
            break;
        case kStop:
            // A non-zero param asks for a drain: state 6 keeps the encoders working until both
            // sides are done, and the fields needed for the late answer are saved here. With param
            // 0 the encoders are dropped at once, along with what they still hold.
            if (msg.param != 0) {
                m_state.store(6);
                m_stopPending = 1;
                // Bits left from an earlier drain would end this one at once.
                m_doneFlags = 0;
                m_audioEnded = false;
                m_videoEnded = false;
                m_stopSequence = msg.arg;
                m_stopType = msg.type;
                m_stopValue = msg.value;
                return;
            }
            m_state.store(0);
            DeleteEncoders();
            break;
        case kPause:
            m_state.store(2);
            break;
        case kOutputFormat:
            // The bits of param tell which sections follow, in this order and without gaps. With
            // 0x22 there are five words: two codecs, then channels, rate and bits. A section that
            // is not used still has to be read, or the later ones would be misread.
            if (msg.param & 1) {
                readI32(&in);
            }
            if (msg.param & 2) {
                m_audioCodec = readI32(&in);
                m_videoCodec = readI32(&in);
            }
            if (msg.param & 4) {
                // These sizes count when a video encoder is opened; one that is already open keeps
                // its own. Zero or less means the size of the first picture.
                m_width = readI32(&in);
                m_height = readI32(&in);
            }
            if (msg.param & 0x20) {
                m_targetChannels = readI32(&in);
                m_targetRate = readI32(&in);
                m_targetBits = readI32(&in);
            }
            if (m_chain && m_targetRate > 0) {
                m_chain->SetOutputRate(m_targetRate);
            }
            return;
        case kAdoptEncoders:
            if (msg.type & 1) {
                KXPlayerEncoder* audio = fromAddress<KXPlayerEncoder>(readU64(&in));
                // The pipeline owns an adopted encoder from here on. Resetting the pointer to the
                // encoder it already holds would delete the one in use, so the same address is
                // passed over.
                if (audio != m_audioEncoder.get()) {
                    m_audioEncoder.reset(audio);
                    m_audioEnded = false;
                }
            }
            if (msg.type & 2) {
                KXPlayerEncoder* video = fromAddress<KXPlayerEncoder>(readU64(&in));
                if (video != m_videoEncoder.get()) {
                    // The held packet came from the encoder that is being replaced.
                    KXPlayerEncodedPacketFree(&m_pendingVideo);
                    m_hasPendingVideo = false;
                    m_videoEncoder.reset(video);
                    m_videoEnded = false;
                }
            }
            break;
        case kInputQueues: {
            // A queue the command does not name keeps its present value.
            KXPlayerFrameQueue* audio = m_audioInput.load();
            KXPlayerFrameQueue* video = m_videoInput.load();
            if (msg.type & 1) {
                audio = fromAddress<KXPlayerFrameQueue>(readU64(&in));
            }
            if (msg.type & 2) {
                video = fromAddress<KXPlayerFrameQueue>(readU64(&in));
            }
            SetInputQueues(audio, video);
            break;
        }
        case kEncodeParams:
            if (msg.type & 1) {
                // The settings are kept even without an encoder, because one that is opened later
                // gets them then.
                m_audioParams = readParams(&in);
                if (m_audioEncoder) {
                    m_audioEncoder->SetParams(&m_audioParams);
                }
            }
            if (msg.type & 2) {
                m_videoParams = readParams(&in);
                if (m_videoEncoder) {
                    m_videoEncoder->SetParams(&m_videoParams);
                }
            }
            break;
        case kMute:
            Mute(msg.param);
            return;
        case kAudioOption:
            AudioOption(msg);
            return;
        default:
            // An unknown command goes back unchanged, with its own param.
            reply = msg;
            break;
    }
    Reply(reply);
}

// Mode 1 switches the sound on again, mode 2 mutes it, and other values do nothing. A second mute
// returns early, so it does not throw away the frames queued since the first.
void KXPlayerEncodePipeline::Mute(int32_t mode) {
    if (mode == 1) {
        m_muted = 0;
        return;
    }
    if (mode != 2 || m_muted) {
        return;
    }
    m_muted = 1;
    // What was captured before the mute is not sent.
    KXPlayerFrameQueue* read = m_audioRead.load();
    if (read != nullptr) {
        while (read->Front() != nullptr) {
            read->PopFront();
        }
    }
    // Bytes already encoded but not yet cut into a G.711 frame were captured before the mute too.
    m_openFrame.clear();
}

void KXPlayerEncodePipeline::RewireChain() {
    if (m_chain) {
        m_chain->SetQueues(m_audioInput.load(), m_chainOutput.get(), m_farEnd);
    }
}

// Switches one stage of the sound chain on or off. The chain and its output queue exist just while
// at least one stage is on: the first stage creates them and moves m_audioRead to the output, and
// the last one to go returns it to the input.
void KXPlayerEncodePipeline::AudioOption(const KXPlayerMsg& msg) {
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    readI32(&in);  // the program: one sound stream is encoded
    const int32_t value = readI32(&in);
    const int32_t option = msg.param;
    int32_t stage = -1;
    for (const OptionStage& entry : kOptionStages) {
        if (entry.option == option) {
            stage = entry.stage;
        }
    }
    // An option without a stage is answered with the unchanged message.
    if (stage < 0) {
        Reply(msg);
        return;
    }
    if (option == 3) {
        // The address follows the value in the payload of this option only; RewireChain hands it
        // to the chain.
        m_farEnd = fromAddress<KXPlayerFrameQueue>(readU64(&in));
    }
    if (value != 0) {
        if (!m_chain) {
            m_chain.reset(new (std::nothrow) KXAudioProcessChain());
            // IsReady answers non-zero for a chain that cannot be used, which is then treated like
            // a failed allocation.
            if (m_chain && m_chain->IsReady() != 0) {
                m_chain.reset();
            }
            if (!m_chain) {
                KXWLogPrint(kLogModule, 2, "EncodePipeline(%p): no processing chain\n",
                            static_cast<void*>(this));
                Reply(msg);
                return;
            }
        }
        if (m_targetRate > 0) {
            m_chain->SetOutputRate(m_targetRate);
        }
        if (option == 4) {
            const int32_t talk = 1;
            m_chain->SetParam(0, &talk);
        }
        // The output queue is made once and shared by the stages, so a second option finds
        // m_audioRead already redirected.
        if (!m_chainOutput) {
            m_chainOutput.reset(new KXPlayerFrameQueue(kChainSlots, 0));
            m_chainOutput->SetPool(kChainPool, nullptr);
            m_audioRead.store(m_chainOutput.get());
        }
        // Wired before the stage is linked in, so that it links between the real queues.
        RewireChain();
        m_chain->EnableStage(stage, 1);
        // One bit per stage: options 3 and 9 are stages 0 and 4, so both together give 0x11.
        m_stages |= 1 << stage;
    } else {
        if (!m_chain) {
            return;
        }
        m_chain->EnableStage(stage, 0);
        m_stages &= ~(1 << stage);
        const bool any = m_stages != 0;
        if (!any) {
            // The order matters: the chain goes first because it points at the output queue, then
            // the reader returns to the input, and the queue is freed when neither uses it.
            m_chain.reset();
            m_audioRead.store(m_audioInput.load());
            m_chainOutput.reset();
        }
    }
    RewireChain();
    Reply(msg);
}

void KXPlayerEncodePipeline::PostLevel() {
    const uint64_t now = KXWGetTickCount();
    // A negative level means that none has been measured, and a negative report time that none was
    // sent. After a report at 1,000 ms the next can go out from 1,500 ms on.
    if (m_level < 0 || (m_lastLevelReport >= 0 &&
                        now - static_cast<uint64_t>(m_lastLevelReport) < kLevelPeriodMs)) {
        return;
    }
    m_lastLevelReport = static_cast<int64_t>(now);
    KXPlayerMsg event;
    KXPlayerMsgInit(&event, kNotification, static_cast<uint32_t>(KXPlayerNextSequence()),
                    kLevelEvent, 0, 0);
    KXWByteBuffer body;
    KXPlayerMsgBeginPayload(&event, &body);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(m_level), &body);
    KXPlayerMsgEndPayload(&event, &body);
    Reply(event);
}

// ---- The pass ----

int KXPlayerEncodePipeline::Step() {
    KXPlayerMsgQueue* commands = m_commands.load();
    if (commands != nullptr) {
        KXPlayerMsg msg;
        bool took = false;
        // A stop overtakes what is queued before it; the rest stays in order.
        for (int n = 0; commands->PeekAt(&msg, n, 0) == 0; ++n) {
            if (msg.id == kStop) {
                // The first look leaves the message in the queue; this call with 1 takes it out
                // from its place.
                took = commands->PeekAt(&msg, n, 1) == 0;
                break;
            }
        }
        // While a drain is running no other command is taken, so a start or a new encoder sent
        // after the stop waits until the stop is answered.
        if (!took && m_stopPending != 1) {
            took = commands->Take(&msg) == 0;
        }
        if (took) {
            Configure(msg);
        }
    }
    // Bit 1 stands for sound and bit 2 for pictures. They are set further down, so the answer goes
    // out at the start of a later pass, when both are there and the value is 3.
    if (m_stopPending == 1 && (m_doneFlags & 3) == 3) {
        m_state.store(0);
        m_stopPending = -1;
        DeleteEncoders();
        KXPlayerMsg reply;
        KXPlayerMsgInit(&reply, kStop, m_stopSequence, 0, m_stopType, m_stopValue);
        Reply(reply);
    }
    const int32_t state = m_state.load();
    // Frames move while running (1) and draining (6); stopped (0) and paused (2) leave them in
    // their queues.
    if (state != 1 && state != 6) {
        return 0;
    }
    const bool draining = state == 6;
    if (m_videoInput.load() != nullptr && m_videoOutput.load() != nullptr) {
        EncodeVideo();
        // EncodeVideo has just had its chance to open an encoder; if there is still none, no
        // picture can come out and this side is done.
        if (!m_videoEncoder) {
            if (draining) {
                m_doneFlags |= 2;
            }
        } else if (draining && !m_videoEnded) {
            KXPlayerFrameQueue* video = m_videoInput.load();
            // The end may follow only after the last picture was taken and its packet written. The
            // packets the encoder still holds are then fetched by ReceiveVideo in later passes,
            // which sets the bit.
            if (video->Front() == nullptr && !m_hasPendingVideo) {
                m_videoEnded = true;
                // An encoder that cannot take the end (it never opened) has nothing to give.
                if (m_videoEncoder->SendEndOfStream() == -1) {
                    m_doneFlags |= 2;
                }
            }
        }
    } else if (draining && m_stopPending == 1) {
        // A side without both its queues has nothing to drain and must not hold up the answer.
        m_doneFlags |= 2;
    }
    if (m_audioInput.load() != nullptr && m_audioOutput.load() != nullptr) {
        if (m_chain) {
            // Run before encoding, so that frames the chain finishes can be encoded in the same
            // pass.
            m_chain->Process();
        }
        EncodeAudio();
        if (!m_audioEncoder) {
            if (draining) {
                m_doneFlags |= 1;
            }
        } else if (draining && !m_audioEnded && !AudioWorkWaits()) {
            m_audioEnded = true;
            // When the encoder does not take the end, no closing packet will come, so the bytes of
            // the open frame are cut here instead.
            if (m_audioEncoder->SendEndOfStream() == -1) {
                CutG711(true);
                m_doneFlags |= 1;
            }
            ReceiveAudio();
        }
    } else if (draining && m_stopPending == 1) {
        m_doneFlags |= 1;
    }
    return 0;
}

// Sound can wait in three places before the encoder: the queue, a block the encoder has refused,
// and the store of gathered samples. The end must not be sent before all three are empty, or the
// last samples would be lost.
bool KXPlayerEncodePipeline::AudioWorkWaits() {
    KXPlayerFrameQueue* read = m_audioRead.load();
    const bool gathered = m_fifo != nullptr && av_audio_fifo_size(m_fifo) > 0;
    return (read != nullptr && read->Front() != nullptr) || m_split || gathered;
}

int KXPlayerEncodePipeline::IsIdle() {
    KXPlayerMsgQueue* commands = m_commands.load();
    // Draining is never idle: the encoders still have to be emptied by further passes even when
    // the queues are empty.
    if ((commands != nullptr && !commands->IsEmpty()) || m_state.load() == 6) {
        return 0;
    }
    if (m_stopPending == 1) {
        return 0;
    }
    if (m_state.load() != 1) {
        return 1;
    }
    KXPlayerFrameQueue* video = m_videoInput.load();
    if (m_videoOutput.load() != nullptr && video != nullptr &&
        (video->Front() != nullptr || m_hasPendingVideo)) {
        return 0;
    }
    if (m_audioOutput.load() != nullptr && m_audioInput.load() != nullptr) {
        if (m_chain && !m_chain->IsIdle()) {
            return 0;
        }
        KXPlayerFrameQueue* read = m_audioRead.load();
        if (read != nullptr && read->Front() != nullptr) {
            return 0;
        }
        // A whole G.711 frame in the open bytes is waiting for output room and needs another pass;
        // fewer bytes wait for more sound and do not.
        if (m_split || (m_openFrame.size() >= static_cast<size_t>(kG711FrameBytes))) {
            return 0;
        }
    }
    return 1;
}

// ---- Pictures ----

void KXPlayerEncodePipeline::EncodeVideo() {
    KXPlayerFrameQueue* input = m_videoInput.load();
    MBUFFER* output = m_videoOutput.load();
    KXPlayerFrameSlot* slot = input->Front();
    if (slot != nullptr) {
        setClock(slot->clockRate, output);
        // The encoder is opened at the first picture because its format, and its size where none
        // was set, are not known earlier. While no codec is chosen the picture stays in the queue.
        if (!m_videoEncoder && m_videoCodec >= 0) {
            auto* encoder = new KXPlayerEncoderFFMpeg();
            const int32_t width = m_width > 0 ? m_width : slot->width;
            const int32_t height = m_height > 0 ? m_height : slot->height;
            if (encoder->OpenVideo(m_videoCodec, slot->format, width, height) != 0) {
                KXWLogPrint(kLogModule, 2,
                            "EncodePipeline(%p): video encoder %d (%dx%d) did not open\n",
                            static_cast<void*>(this), m_videoCodec, width, height);
            }
            encoder->SetParams(&m_videoParams);
            // The encoder is kept even when it did not open, so opening is not tried again for
            // each picture.
            m_videoEncoder.reset(encoder);
        }
        if (m_videoEncoder) {
            // With -11 the picture stays in front and is offered again in the next pass, after the
            // packets below were taken. Any other result, errors included, uses it up, so a bad
            // picture cannot block the queue.
            if (m_videoEncoder->SendFrame(slot) != -11) {
                input->PopFront();
            }
        }
    }
    if (m_videoEncoder) {
        while (ReceiveVideo() > 0) {
        }
    }
}

// 1 when a packet was queued (try for another), else 0.
int KXPlayerEncodePipeline::ReceiveVideo() {
    MBUFFER* output = m_videoOutput.load();
    if (MBUFFERCount(output) >= kVideoOutputFrames) {
        return 0;
    }
    // A packet that found no room earlier is still held here and must be written before another is
    // fetched, or it would be overwritten.
    if (!m_hasPendingVideo) {
        const int result = m_videoEncoder->ReceivePacket(&m_pendingVideo);
        const bool packet =
            result == 0 && m_pendingVideo.data != nullptr && m_pendingVideo.size > 0;
        // After the end was sent, an answer without a packet that is not a failure (an encoder
        // with the base behaviour) also means nothing more comes.
        if (result == 2 || (result == 0 && !packet && m_videoEnded)) {
            m_doneFlags |= 2;
            return 0;
        }
        if (!packet) {
            return 0;
        }
        m_hasPendingVideo = true;
    }
    int extraLength = 0;
    // The parameter sets are written ahead of each key picture that brings any, so a receiver can
    // start decoding there.
    if (m_pendingVideo.key) {
        m_scratch.resize(KXPlayerEncoderFFMpeg::kExtraDataMax);
        extraLength = std::max(0, m_videoEncoder->GetExtraData(m_scratch.data()));
    }
    // Room is checked for the parameter sets and the picture together, in bytes and in frames, so
    // the sets do not go out alone. A picture of 30,000 bytes with 40 bytes of sets needs more
    // than 30,552 free bytes.
    if (MBUFFERFreeSpace(1, output) <= m_pendingVideo.size + extraLength + kVideoMargin ||
        MBUFFERCount(output) + 2 > MBUFFER_SLOTS - 1) {
        return 0;  // the next pass tries again
    }
    if (extraLength > 0) {
        const MBUFFERFrameInfo config = frameInfo(extraLength, m_pendingVideo.pts, 1, true);
        MBUFFERWriteWithInfo(m_scratch.data(), extraLength, &config, output);
    }
    const MBUFFERFrameInfo info =
        frameInfo(m_pendingVideo.size, m_pendingVideo.pts, 0, m_pendingVideo.key != 0);
    if (MBUFFERWriteWithInfo(m_pendingVideo.data, m_pendingVideo.size, &info, output) != 0) {
        return 0;
    }
    m_hasPendingVideo = false;
    // The packet is marked as used, so the next call fetches a new one.
    m_pendingVideo.data = nullptr;
    m_pendingVideo.size = 0;
    return 1;
}

// ---- Sound ----

int KXPlayerEncodePipeline::GatherAacInput() {
    // Returns 1 when a whole block is in the store, 0 when the queue ran out first, and -1 when
    // the store could not be allocated or written. What was gathered stays for the next call.
    KXPlayerFrameQueue* read = m_audioRead.load();
    // Takes whole frames until a block of 1,024 samples is there.
    while (m_fifo == nullptr || av_audio_fifo_size(m_fifo) < kAacBlock) {
        KXPlayerFrameSlot* slot = read != nullptr ? read->Front() : nullptr;
        if (slot == nullptr) {
            return 0;
        }
        describeAudio(slot);
        const int rate = slot->sampleRate;
        const int channels = slot->channels;
        if (slot->frame == nullptr || slot->samples <= 0 || channels <= 0 || rate <= 0 ||
            slot->format != KX_PLAYER_SAMPLEFMT_S16) {
            // A frame that cannot be stored is removed, since it would otherwise stay in front and
            // stop the sound for good.
            read->PopFront();
            continue;
        }
        if (m_fifo != nullptr &&
            (channels != m_fifoChannels || rate != m_fifoRate || av_audio_fifo_size(m_fifo) == 0)) {
            // Another layout starts afresh; an empty store takes the new frame's time.
            if (channels != m_fifoChannels) {
                // The channel count of a store is fixed when it is allocated, so other channels
                // need a new one; another rate just needs it emptied. The samples gathered until
                // then are given up in both cases.
                av_audio_fifo_free(m_fifo);
                m_fifo = nullptr;
            } else {
                av_audio_fifo_reset(m_fifo);
            }
        }
        if (m_fifo == nullptr) {
            // Starts with room for 4,096 samples; av_audio_fifo_write enlarges the store when a
            // frame needs more.
            m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, channels, 4 * kAacBlock);
            if (m_fifo == nullptr) {
                return -1;
            }
        }
        // Just the frame that enters an empty store sets its time. Frames added behind it are
        // timed by counting samples, so their own pts is not looked at.
        if (av_audio_fifo_size(m_fifo) == 0) {
            // A packet of several frames (MPEG audio in a transport stream's PES) gives its time
            // to the first frame decoded from it only: the others go on from the end of the
            // sound before them, where the store's time already stands.
            if (slot->pts != AV_NOPTS_VALUE) {
                m_fifoPts = slot->pts;
            }
            m_fifoRate = rate;
            m_fifoChannels = channels;
            // The unit of the times: without a clock they are taken to count samples.
            m_fifoClock = slot->clockRate > 0 ? slot->clockRate : rate;
        }
        void* planes[1] = {slot->frame->data[0]};
        if (av_audio_fifo_write(m_fifo, planes, slot->samples) < slot->samples) {
            return -1;
        }
        read->PopFront();
    }
    return 1;
}

// Picks what the encoder gets next. The owned flag tells the caller how to release it: true means
// the block in m_split, false the front of the queue, which stays there until the caller pops it.
KXPlayerFrameSlot* KXPlayerEncodePipeline::NextAudioFrame(bool* owned) {
    *owned = false;
    // A block the encoder refused earlier comes first, so that sound stays in time order.
    if (m_split) {
        *owned = true;
        return &m_split->slot;
    }
    KXPlayerFrameQueue* read = m_audioRead.load();
    KXPlayerFrameSlot* front = read != nullptr ? read->Front() : nullptr;
    // Frames for G.711 may have any length, since they are cut into output frames after encoding.
    if (!isAac(m_audioCodec)) {
        if (front != nullptr) {
            describeAudio(front);
        }
        return front;
    }
    const bool gathered = m_fifo != nullptr && av_audio_fifo_size(m_fifo) > 0;
    // A frame that already is one block goes through without a copy, but not while older samples
    // are gathered, which have to go before it.
    if (!gathered && front != nullptr && front->samples == kAacBlock &&
        front->format == KX_PLAYER_SAMPLEFMT_S16) {
        describeAudio(front);
        return front;
    }
    // Frames of other lengths are gathered and cut into blocks of 1,024 samples in time order;
    // at the end of a drain the rest goes as a shorter last block.
    const bool draining = m_state.load() == 6;
    // With frames of 1,152 samples, the first call gives a block of 1,024 and leaves 128; the next
    // adds 1,152 to these, gives 1,024 and leaves 256. During a drain such a rest is let through
    // though no full block came together.
    if (GatherAacInput() <= 0 &&
        !(draining && m_fifo != nullptr && av_audio_fifo_size(m_fifo) > 0)) {
        return nullptr;
    }
    const int samples = std::min(kAacBlock, av_audio_fifo_size(m_fifo));
    // Kept local until it is complete, so that each early return frees it and m_split does not
    // hold a half-made block.
    std::unique_ptr<OwnedSlot> block(new OwnedSlot());
    AVFrame* frame = block->slot.frame;
    if (frame == nullptr) {
        return nullptr;
    }
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = samples;
    frame->sample_rate = m_fifoRate;
    av_channel_layout_default(&frame->ch_layout, m_fifoChannels);
    if (av_frame_get_buffer(frame, 0) < 0) {
        return nullptr;
    }
    void* planes[1] = {frame->data[0]};
    if (av_audio_fifo_read(m_fifo, planes, samples) < samples) {
        return nullptr;
    }
    // av_frame_get_buffer may pad the line size, so it is set back to the exact bytes of the
    // samples.
    frame->linesize[0] = 2 * samples * m_fifoChannels;
    KXPlayerFrameSlot& slot = block->slot;
    slot.kind = KX_PLAYER_SLOT_KIND_FRAME;
    slot.format = KX_PLAYER_SAMPLEFMT_S16;
    // The store's time belongs to its first sample, so it is read before it moves on below.
    slot.pts = m_fifoPts;
    slot.clockRate = m_fifoClock;
    slot.sampleRate = m_fifoRate;
    slot.bitsPerSample = 16;
    slot.channels = m_fifoChannels;
    slot.samples = samples;
    // Moves the time past the samples taken: 1,024 samples at 48,000 Hz and a 90,000 Hz clock are
    // 1,920 ticks. The product is formed in 64 bits.
    m_fifoPts += static_cast<int64_t>(samples) * m_fifoClock / m_fifoRate;
    m_split = std::move(block);
    *owned = true;
    return &m_split->slot;
}

void KXPlayerEncodePipeline::EncodeAudio() {
    // Sound frames are short beside pictures: a few per pass keep up with a picture per pass.
    for (int i = 0; i < kAudioFramesPerPass; ++i) {
        if (!EncodeAudioFrame()) {
            break;
        }
    }
    if (m_audioEncoder) {
        ReceiveAudio();
    }
}

// Returns true only when the encoder accepted a frame, which lets EncodeAudio try for another in
// the same pass.
bool KXPlayerEncodePipeline::EncodeAudioFrame() {
    KXPlayerFrameQueue* read = m_audioRead.load();
    MBUFFER* output = m_audioOutput.load();
    bool owned = false;
    KXPlayerFrameSlot* slot = NextAudioFrame(&owned);
    bool sent = false;
    if (slot != nullptr) {
        // The G.711 methods later turn bytes into times with this clock, so it has to be set
        // before any packet is fetched.
        m_audioClock = slot->clockRate > 0 ? slot->clockRate : slot->sampleRate;
        setClock(m_audioClock, output);
        if (!m_audioEncoder && m_audioCodec >= 0) {
            auto* encoder = new KXPlayerEncoderFFMpeg();
            // Target rate and channels count only as a pair; if either is missing, the encoder is
            // opened with the format of the first frame.
            const bool target = m_targetRate >= 1 && m_targetChannels >= 1;
            const int32_t rate = target ? m_targetRate : slot->sampleRate;
            const int32_t channels = target ? m_targetChannels : slot->channels;
            if (encoder->OpenAudio(m_audioCodec, rate, channels, kAudioBitRate) != 0) {
                KXWLogPrint(kLogModule, 2,
                            "EncodePipeline(%p): audio encoder %d (%d Hz, %d channels) did not "
                            "open\n",
                            static_cast<void*>(this), m_audioCodec, rate, channels);
            }
            encoder->SetParams(&m_audioParams);
            m_audioEncoder.reset(encoder);
        }
        if (m_audioEncoder) {
            const int result = m_audioEncoder->SendFrame(slot);
            // The level is measured on G.711 input that was accepted. Muted sound and samples that
            // are not 16-bit count as 0.
            if (result == 0 && !isAac(m_audioCodec)) {
                m_level =
                    m_muted || slot->frame == nullptr || slot->format != KX_PLAYER_SAMPLEFMT_S16
                        ? 0
                        : LevelOf(reinterpret_cast<const int16_t*>(slot->frame->data[0]),
                                  slot->samples * slot->channels);
            }
            // A frame refused with -11 stays where it is for the next try; after any other result
            // it is released from the place it came from.
            if (result != -11) {
                if (owned) {
                    m_split.reset();
                } else {
                    read->PopFront();
                }
            }
            sent = result == 0;
        }
    }
    if (m_audioEncoder) {
        ReceiveAudio();
    }
    return sent;
}

// Fetches packets until the encoder has none or the output has no room, and is called after each
// frame as well as at the end of the stream. It sets the sound bit when the encoder reports its
// end.
void KXPlayerEncodePipeline::ReceiveAudio() {
    MBUFFER* output = m_audioOutput.load();
    KXPlayerEncodedPacket packet{};
    for (;;) {
        // Room is made sure of before a packet is fetched, because there is no place to hold one
        // back as with pictures. AAC needs 8,192 free bytes; for G.711 the whole frames already
        // gathered must have gone out.
        if (MBUFFERIsFull(output) ||
            (isAac(m_audioCodec) && MBUFFERFreeSpace(1, output) < kAacRoom) || !CutG711(false)) {
            break;
        }
        const int result = m_audioEncoder->ReceivePacket(&packet);
        const bool got = result == 0 && packet.data != nullptr && packet.size > 0;
        if (result == 2 || (result == 0 && !got && m_audioEnded)) {
            // The end: what the open frame holds goes out as the last frame.
            if (!(m_doneFlags & 1)) {
                CutG711(true);
                m_doneFlags |= 1;
            }
            break;
        }
        if (!got) {
            break;
        }
        if (isAac(m_audioCodec)) {
            WriteAac(packet);
        } else {
            AppendG711(packet);
            PostLevel();
        }
    }
    KXPlayerEncodedPacketFree(&packet);
}

void KXPlayerEncodePipeline::WriteAac(const KXPlayerEncodedPacket& packet) {
    KXPlayerEncodeParams params{};
    // The header describes what the encoder puts out, which can differ in rate and channels from
    // the frames that went in.
    m_audioEncoder->GetParams(&params);
    // Seven bytes of ADTS header go before the packet, so 300 bytes of AAC become a frame of 307.
    m_scratch.resize(static_cast<size_t>(packet.size) + 7);
    kx_adts_build_header(packet.size, params.sampleRate, params.channels, m_scratch.data());
    std::memcpy(m_scratch.data() + 7, packet.data, static_cast<size_t>(packet.size));
    const MBUFFERFrameInfo info = frameInfo(packet.size + 7, packet.pts, 0, true);
    if (MBUFFERWriteWithInfo(m_scratch.data(), packet.size + 7, &info, m_audioOutput.load()) != 0) {
        KXWLogPrint(kLogModule, 3, "EncodePipeline(%p): audio packet dropped, output full\n",
                    static_cast<void*>(this));
    }
}

// Adds a packet to the bytes of the open frame and cuts off what is complete. Packets need not
// match the output frames in length.
void KXPlayerEncodePipeline::AppendG711(const KXPlayerEncodedPacket& packet) {
    KXPlayerEncodeParams params{};
    m_audioEncoder->GetParams(&params);
    const int32_t rate = params.sampleRate > 0 ? params.sampleRate : 8000;
    const int32_t channels = params.channels > 0 ? params.channels : 1;
    const int32_t clock = m_audioClock > 0 ? m_audioClock : rate;
    // The time belongs to the first byte of the open frame, so a packet added behind others does
    // not change it.
    if (m_openFrame.empty()) {
        // A pts of zero or below counts as no time.
        if (packet.pts > 0) {
            m_openPts = packet.pts;
        } else {
            // Packets without a time get running times from the tick count on.
            if (m_syntheticTime < 0) {
                // Milliseconds become clock ticks: 5,000 ms at 8,000 Hz start at 40,000.
                m_syntheticTime = static_cast<int64_t>(KXWGetTickCount()) * clock / 1000;
            }
            m_openPts = m_syntheticTime;
        }
    }
    const size_t at = m_openFrame.size();
    m_openFrame.resize(at + static_cast<size_t>(packet.size));
    // Muted sound is replaced byte for byte and not left out, so the frames and their times go on
    // as before.
    if (m_muted) {
        std::memset(m_openFrame.data() + at, 0xFF, static_cast<size_t>(packet.size));
    } else {
        std::memcpy(m_openFrame.data() + at, packet.data, static_cast<size_t>(packet.size));
    }
    (void)channels;
    CutG711(false);
}

// Writes the open bytes as frames of 1,024; with all set, a shorter rest goes out too. Returns
// false only when the output had no room for a frame that was due, which makes ReceiveAudio stop
// fetching. From 2,500 bytes two frames go out and 452 bytes stay, or go out as a third frame with
// all set.
bool KXPlayerEncodePipeline::CutG711(bool all) {
    // Having nothing to cut counts as room, so AAC passes this check freely.
    if (m_openFrame.empty() || isAac(m_audioCodec) || !m_audioEncoder) {
        return true;
    }
    MBUFFER* output = m_audioOutput.load();
    KXPlayerEncodeParams params{};
    m_audioEncoder->GetParams(&params);
    const int32_t rate = params.sampleRate > 0 ? params.sampleRate : 8000;
    const int32_t channels = params.channels > 0 ? params.channels : 1;
    const int32_t clock = m_audioClock > 0 ? m_audioClock : rate;
    // One byte per sample: a frame lasts 1,024 / (rate x channels) seconds.
    const int64_t frameTicks = static_cast<int64_t>(clock) * kG711FrameBytes / (rate * channels);
    size_t offset = 0;
    bool room = true;
    while (m_openFrame.size() - offset >= static_cast<size_t>(kG711FrameBytes) ||
           (all && offset < m_openFrame.size())) {
        const int32_t length = static_cast<int32_t>(
            std::min(m_openFrame.size() - offset, static_cast<size_t>(kG711FrameBytes)));
        // The frames not written stay in the open bytes and are tried again by a later call.
        if (MBUFFERIsFull(output) || MBUFFERFreeSpace(1, output) < length) {
            room = false;
            break;
        }
        uint8_t* frame = m_openFrame.data() + offset;
        // A whole muted frame is passed to lsb_embed_text as 512 16-bit values; a shorter last
        // frame is left as it is. This follows the room check, so a frame that has to wait is not
        // treated twice.
        if (m_muted && length == kG711FrameBytes) {
            lsb_embed_text(reinterpret_cast<int16_t*>(frame), length / 2, "MUTE");
        }
        const MBUFFERFrameInfo info = frameInfo(length, m_openPts, 0, true);
        MBUFFERWriteWithInfo(frame, length, &info, output);
        offset += static_cast<size_t>(length);
        m_openPts += frameTicks;
        // Once running times are in use they follow the frames written, so the next packet without
        // a time goes on where these end.
        if (m_syntheticTime >= 0) {
            m_syntheticTime = m_openPts;
        }
    }
    // The written bytes are removed in one go after the loop. m_openPts has moved along with them,
    // so it is again the time of the first byte left.
    m_openFrame.erase(m_openFrame.begin(), m_openFrame.begin() + static_cast<long>(offset));
    return room;
}
