#pragma once

#include <memory>

#include "player/codec/kxplayermux.h"
#include "player/container/kx_mp4_writer.h"

// MP4 straight into the output's file, over the MP4 writer: at most 50 samples a pass; a file
// reaching 512 MiB (at the next group of pictures), full sample tables or a codec or
// parameter-set change ask the output for the next file (-69).
class KXPlayerMuxMP4 : public KXPlayerMux {
public:
    KXPlayerMuxMP4();
    ~KXPlayerMuxMP4() override;

    int Start() override;
    int Stop(int reset) override;
    int SetFile(KXWFile* file) override;
    int SetCodecs(int32_t audioCodec, int32_t videoCodec) override;
    int Close() override;
    int WriteHeader() override;
    int Process(int* didWork) override;
    int SetInputQueues(MBUFFER* video, MBUFFER* audio) override;
    int HasWritten() override;
    int SetEnabled(int32_t enabled) override;
    int IsIdle() override;
    int IsMP4() override { return 1; }
    int SetAudioFormat(const KXPlayerMuxAudioFormat* format) override;
    int SetSpeed(int32_t numerator, int32_t denominator) override;

    // The size at which the file is split (tests shrink it); 0x20000000 by default.
    void SetSizeLimit(int64_t bytes) { m_sizeLimit = bytes; }
    int IsSpeedNormal() const { return m_speedNormal; }

private:
    void PointWriter(bool atCache);
    // -65 for an I/O error or exhausted memory on the file, -1 for another error, -69 past the
    // size limit, else 0.
    int CheckFile();
    // Once the size limit is reached: split when the next file may begin with the next sample
    // (a group of pictures starts there and the sound before it is written, so neither is lost
    // to the file that ends), hold the pictures while that sound may still come, else write.
    enum class SplitStep { kWrite, kWriteSound, kSplit, kHold };
    SplitStep NextSplitStep();
    // Pictures held for late sound at most: then the split goes ahead.
    static constexpr int32_t kSplitHoldFrames = 64;
    // The writer's sound track.
    static constexpr int32_t kSoundTrack = 1;
    int WriteFileHead();

    std::unique_ptr<KXMP4Writer> m_writer;
    int32_t m_speedNormal = 1;
    KXWFile* m_file = nullptr;
    int32_t m_hasFile = 0;
    int32_t m_codecsKnown = 0;
    int32_t m_maxSamples = 50;
    int64_t m_sizeLimit = 0x20000000;
    int32_t m_splitDue = 0;       // the size limit was reached: split at the next split point
    int32_t m_keepParamSets = 0;  // the next file continues the stream of a split for size
};
