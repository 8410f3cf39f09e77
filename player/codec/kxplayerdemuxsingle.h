#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemux.h"

// What the three single-stream demultiplexers (elementary stream, G.711, MP3) share: one input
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

// One elementary stream of a known codec: the whole input becomes one frame, committed (with
// leading parameter sets split off) when the input ends.
class KXPlayerDemuxES : public KXPlayerDemuxSingle {
public:
    KXPlayerDemuxES() : KXPlayerDemuxSingle(0) {}
    explicit KXPlayerDemuxES(int32_t codec) : KXPlayerDemuxSingle(codec) {}
    int Process(int* didWork) override;
    void Reopen() override {
        KXPlayerDemuxSingle::Reopen();
        m_newFrame = 1;
    }

private:
    int32_t m_newFrame = 1;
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

class KXPlayerDemuxG711 : public KXPlayerDemuxChunked {
public:
    KXPlayerDemuxG711() : KXPlayerDemuxChunked(0) {}
    explicit KXPlayerDemuxG711(int32_t codec) : KXPlayerDemuxChunked(codec) {}
    void Reopen() override {
        KXPlayerDemuxChunked::Reopen();
        m_codecFrameSent = 0;
        m_delivered = 0;
    }

protected:
    bool Timed() const override { return true; }
};

class KXPlayerDemuxMP3 : public KXPlayerDemuxChunked {
public:
    KXPlayerDemuxMP3() : KXPlayerDemuxChunked(-1) {}
    explicit KXPlayerDemuxMP3(int32_t codec) : KXPlayerDemuxChunked(codec) {}

protected:
    bool Timed() const override { return false; }
};
