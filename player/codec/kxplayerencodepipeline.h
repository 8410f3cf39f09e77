#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/codec/kxplayerencoder.h"

struct MBUFFER;
struct AVAudioFifo;
class KXAudioProcessChain;
class KXPlayerFrameQueue;
class KXPlayerMsgQueue;
struct KXPlayerMsg;
struct RTSPMEDIAINFO;

// The engine's encoding stage, stepped by the transcode thread under its lock. It takes decoded
// sound and pictures from frame queues (the talk-back capture queue, or what a transcoding
// render engine decoded), runs the sound through an optional processing chain, encodes both and
// appends the packets to two MBUFFER queues that a muxer or a data output reads:
//   talk-back: G.711 (mu-law at 16 kHz unless the output format says otherwise) in frames of
//     exactly 1,024 bytes, with a mute mode and a level meter (events 16/6, at most every 500 ms);
//   transcoding: AAC frames of 1,024 samples each behind its ADTS header, H.264 or H.265 with the
//     parameter sets queued as a configuration frame before every key picture.
// Configured by engine messages on its own command queue; replies go to its reply queue.
//
// Threads: Step, IsIdle and GetMediaInfo run under the transcode thread's lock. The wiring calls
// may come from the media thread while the thread steps, so the queue pointers are atomics.
// The subclasses of the engine's tests replace the operations with their own.
class KXPlayerEncodePipeline {
public:
    KXPlayerEncodePipeline();
    // Frees the pending packet, both encoders and the processing chain.
    virtual ~KXPlayerEncodePipeline();
    KXPlayerEncodePipeline(const KXPlayerEncodePipeline&) = delete;
    KXPlayerEncodePipeline& operator=(const KXPlayerEncodePipeline&) = delete;

    // One pass: one command (a stop first), then video, then sound. 0.
    virtual int Step();
    // 1 when nothing is waiting to be encoded and no command waits.
    virtual int IsIdle();
    // The sound queue it reads (the chain's output when a chain runs) and the picture queue: 0.
    virtual int GetInputQueues(KXPlayerFrameQueue** audio, KXPlayerFrameQueue** video);
    // Fills the RTSP server's media description from the encoders: encoding names, clock rates
    // and the video parameter sets.
    virtual void GetMediaInfo(RTSPMEDIAINFO* info);
    // Wiring by the engine (none of it owned): its command and reply queues, the frame queues it
    // encodes from and the packet queues it writes (either of a pair may be null).
    virtual int SetQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies);
    virtual int SetInputQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video);
    virtual int SetOutputQueues(MBUFFER* video, MBUFFER* audio);

    // ---- State, for the owner and the tests (transcode thread) ----
    int32_t GetState() const { return m_state; }
    int32_t GetLevel() const { return m_level; }
    int32_t IsMuted() const { return m_muted; }
    int32_t GetDoneFlags() const { return m_doneFlags; }
    KXPlayerEncoder* GetAudioEncoder() const { return m_audioEncoder.get(); }
    KXPlayerEncoder* GetVideoEncoder() const { return m_videoEncoder.get(); }
    KXAudioProcessChain* GetChain() const { return m_chain.get(); }
    // The talk-back level of a block of 16-bit samples: 0 for silence, else
    // (int)(20 log10(m / 65,535)) + 96 with m the mean absolute sample (integer division).
    static int32_t LevelOf(const int16_t* samples, int32_t count);

private:
    struct OwnedSlot;

    void Configure(const KXPlayerMsg& msg);
    void Reply(const KXPlayerMsg& msg);
    void PostLevel();
    void DeleteEncoders();
    void RewireChain();
    void AudioOption(const KXPlayerMsg& msg);
    void Mute(int32_t mode);

    void EncodeVideo();
    int ReceiveVideo();
    void EncodeAudio();
    // One frame sent (and its packets taken): false when none was ready or it was refused.
    bool EncodeAudioFrame();
    // The frame to send next: the front of the read queue, or a block cut from the gathered
    // samples; null while none is ready. *owned says which.
    struct KXPlayerFrameSlot* NextAudioFrame(bool* owned);
    int GatherAacInput();
    void ReceiveAudio();
    void WriteAac(const KXPlayerEncodedPacket& packet);
    void AppendG711(const KXPlayerEncodedPacket& packet);
    // Cuts the open G.711 frame into 1,024-byte output frames while it holds that many (all of
    // it with `all`); false when the output had no room.
    bool CutG711(bool all);
    bool AudioWorkWaits();

    std::atomic<int32_t> m_state{0};  // 0 stopped, 1 running, 2 paused, 6 draining
    int32_t m_audioCodec = -1;
    int32_t m_targetRate = 0;
    int32_t m_targetChannels = 0;
    int32_t m_targetBits = 0;
    int32_t m_videoCodec = -1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    KXPlayerEncodeParams m_audioParams{};
    KXPlayerEncodeParams m_videoParams{};
    KXPlayerEncodedPacket m_pendingVideo{};
    bool m_hasPendingVideo = false;
    int32_t m_stopPending = -1;
    uint32_t m_stopSequence = 0;
    int32_t m_stopType = 0;
    int64_t m_stopValue = 0;
    int32_t m_doneFlags = 0;
    // The end of stream was given to the encoder (its own flag is not kept by every encoder).
    bool m_audioEnded = false;
    bool m_videoEnded = false;
    std::unique_ptr<KXPlayerEncoder> m_audioEncoder;
    std::unique_ptr<KXPlayerEncoder> m_videoEncoder;
    std::atomic<KXPlayerFrameQueue*> m_audioInput{nullptr};
    std::atomic<KXPlayerFrameQueue*> m_audioRead{nullptr};
    std::atomic<KXPlayerFrameQueue*> m_videoInput{nullptr};
    std::atomic<MBUFFER*> m_audioOutput{nullptr};
    std::atomic<MBUFFER*> m_videoOutput{nullptr};
    std::atomic<KXPlayerMsgQueue*> m_commands{nullptr};
    std::atomic<KXPlayerMsgQueue*> m_replies{nullptr};
    int32_t m_level = 0;
    int64_t m_lastLevelReport = -1;
    // The open G.711 output frame, written out in 1,024-byte frames, and the time of its first
    // byte; the synthetic time for packets that come without one.
    std::vector<uint8_t> m_openFrame;
    int64_t m_openPts = 0;
    int64_t m_syntheticTime = -1;
    int32_t m_audioClock = 0;
    // AAC re-blocking: samples gathered from frames that are not 1,024 samples long, the time of
    // the first gathered sample, and the block cut from them that goes next.
    AVAudioFifo* m_fifo = nullptr;
    int64_t m_fifoPts = 0;
    int32_t m_fifoRate = 0;
    int32_t m_fifoChannels = 0;
    int32_t m_fifoClock = 0;
    std::unique_ptr<OwnedSlot> m_split;
    std::unique_ptr<KXAudioProcessChain> m_chain;
    std::unique_ptr<KXPlayerFrameQueue> m_chainOutput;
    KXPlayerFrameQueue* m_farEnd = nullptr;
    int32_t m_stages = 0;  // bit per chain stage switched on
    int32_t m_muted = 0;
    std::vector<uint8_t> m_scratch;
};
