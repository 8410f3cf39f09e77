#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemux.h"

// What the three single-stream demultiplexers (elementary stream in kxplayerdemuxes.h, G.711 in
// kxplayerdemuxg711.h, MP3 in kxplayerdemuxmp3.h) share: one input
// ring, one program (number 0) with a video and an audio queue, and the opening announcements.
class KXPlayerDemuxSingle : public KXPlayerDemux {
public:
    explicit KXPlayerDemuxSingle(int32_t codec) : m_codec(codec) { m_state = kStateOpening; }

    int Start() override {
        m_state = kStateRunning;
        return 0;
    }
    // Only raises end of input: the state stays until the engine deletes the demultiplexer.
    int Stop() override {
        m_endOfInput = 1;
        return 0;
    }
    int SetInput(MBUFFERSYS* ring) override {
        m_input = ring;
        return 0;
    }
    int SetProgramQueues(int32_t /*program*/, MBUFFER* video, MBUFFER* audio) override {
        m_video = video;
        m_audio = audio;
        return 0;
    }
    int HasOutputs() override { return m_video != nullptr || m_audio != nullptr ? 1 : 0; }
    // Opening again: ring and queues forgotten.
    virtual void Reopen() {
        m_state = kStateOpening;
        m_input = nullptr;
        m_video = nullptr;
        m_audio = nullptr;
    }
    int32_t GetCodec() const { return m_codec; }

protected:
    // Stream information for program 0 (audio codec, no video), then the program list.
    void AnnounceAudio();
    // The program list of program 0 alone (state 12).
    void AnnounceList();
    bool DrainRequested() const { return m_endOfInput == 1 && m_drainState == 1; }

    MBUFFERSYS* m_input = nullptr;
    MBUFFER* m_video = nullptr;
    MBUFFER* m_audio = nullptr;
    int32_t m_codec;
};

// Raw audio cut into chunks of 1,024 bytes: G.711 A-law (times in samples at 8,000 Hz) and MP3
// (the decoder finds the frame headers itself).
class KXPlayerDemuxChunked : public KXPlayerDemuxSingle {
public:
    static constexpr int32_t kChunk = 1024;
    using KXPlayerDemuxSingle::KXPlayerDemuxSingle;
    int Process(int* didWork) override;

protected:
    // G.711: a codec frame first, times in samples; MP3: neither.
    virtual bool Timed() const = 0;
    int32_t m_codecFrameSent = 0;
    int64_t m_delivered = 0;
};
