#pragma once

#include <cstdint>

#include "player/codec/kxplayerdemux.h"
#include "player/container/kx_mp4_reader.h"

// The MP4 demultiplexer: one MP4 reader behind the demultiplexer interface. Always standalone:
// the source reader steps it, posts the announcements it prepares in its message slot (result 3)
// and restarts the source at the byte offset it asks for (result 6).
class KXPlayerDemuxMP4 : public KXPlayerDemux {
public:
    KXPlayerDemuxMP4();
    ~KXPlayerDemuxMP4() override;

    int Process(int* didWork) override;
    int IsIdle() override;
    int Open(KXWFile* file) override;
    int Start() override;
    int Stop() override;
    int Reset(int32_t flag, int64_t value) override;
    int EnableProgram(int32_t program, int32_t on, MBUFFER* video, MBUFFER* audio) override;
    int SetInput(MBUFFERSYS* ring) override;
    int SetProgramQueues(int32_t program, MBUFFER* video, MBUFFER* audio) override;
    int GetProgramQueues(int32_t index, MBUFFER** video, MBUFFER** audio) override;
    int64_t SeekToTime(int32_t seconds) override;
    int Reinit() override;
    int IsSeekable() override;
    int64_t GetBufferedBitrate() override;

    KXMP4Reader* GetReader() { return &m_reader; }

private:
    void InitReader();
    void PrepareStreamInfo();
    void PrepareProgramList();

    KXMP4Reader m_reader{};
};
