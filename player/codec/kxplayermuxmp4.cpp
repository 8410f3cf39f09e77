#include "player/codec/kxplayermuxmp4.h"

#include <cerrno>
#include <cstdio>

#include "player/engine/kxplayerstreamcache.h"
#include "util/container/mbuffer.h"
#include "util/store/kxwfile.h"

namespace {

bool audioCodecFits(int32_t codec) {
    return (codec >= 200 && codec <= 202) || (codec >= 210 && codec <= 220);
}

}  // namespace

KXPlayerMuxMP4::KXPlayerMuxMP4() : m_writer(std::make_unique<KXMP4Writer>()) {
    KXMP4WriterInit(360000, -1, nullptr, m_writer.get());
    KXMP4WriterSetAbsorbGaps(1, m_writer.get());
    KXMP4WriterSetSplitAll(1, m_writer.get());
    KXMP4WriterSetOutputMode(1, m_writer.get());
    KXMP4WriterSetDurationCap(1, 2, m_writer.get());
    m_state = 3;
}

KXPlayerMuxMP4::~KXPlayerMuxMP4() {
    KXMP4WriterDestroy(m_writer.get());
}

int KXPlayerMuxMP4::Start() {
    m_state = 3;
    return 0;
}

int KXPlayerMuxMP4::Stop(int reset) {
    int result = 0;
    if (m_writer->started) {
        if (m_hasFile && KXMP4WriterFinish(m_writer.get()) != 0) {
            result = -1;
        }
    } else {
        result = kKXMuxNothingWritten;
    }
    if (reset) {
        m_state = 0;
    }
    return result;
}

int KXPlayerMuxMP4::SetFile(KXWFile* file) {
    m_file = file;
    m_hasFile = file != nullptr ? 1 : 0;
    return KXMP4WriterSetFile(file, m_writer.get());
}

int KXPlayerMuxMP4::SetCodecs(int32_t audioCodec, int32_t videoCodec) {
    const int32_t a =
        m_audioAllowed && m_speedNormal && audioCodecFits(audioCodec) ? audioCodec : -1;
    const int32_t v = videoCodec == 100 || videoCodec == 101 ? videoCodec : -1;
    KXMP4WriterSetAudioCodec(a, m_writer.get());
    KXMP4WriterSetVideoCodec(v, m_writer.get());
    const int32_t mode = a != -1 && v != -1 ? 0 : (a != -1 ? 2 : (v != -1 ? 1 : -1));
    KXMP4WriterSetTrackMode(mode, m_writer.get());
    m_codecsKnown = 1;
    return 0;
}

int KXPlayerMuxMP4::SetAudioFormat(const KXPlayerMuxAudioFormat* format) {
    if (format == nullptr) {
        return -1;
    }
    return KXMP4WriterSetAudioFormat(format->sampleRate, format->channels, m_writer.get());
}

int KXPlayerMuxMP4::SetSpeed(int32_t numerator, int32_t denominator) {
    if (numerator != 0 && denominator != 0) {
        m_speedNormal = numerator == denominator ? 1 : 0;
    }
    return 0;
}

int KXPlayerMuxMP4::Close() {
    const int result = Stop(0);
    KXMP4WriterReset(m_writer.get());
    m_splitDue = 0;
    return result;
}

int KXPlayerMuxMP4::WriteFileHead() {
    KXMP4Writer* w = m_writer.get();
    KXMP4WriterSetCreationTime(KXMP4WriterCreationTimeNow(), w);
    KXMP4WriterWriteFtyp(w);
    KXMP4WriterWriteMdatHeader(w);
    const int flushed = KXMP4WriterFlushBuffer(w);
    KXMP4WriterRewindBuffer(w);
    return flushed < 0 ? -1 : 0;
}

int KXPlayerMuxMP4::WriteHeader() {
    if (!m_hasFile || !m_codecsKnown) {
        return 0;
    }
    KXMP4WriterApplyPendingCodecs(m_writer.get());
    // After a split for size the stream goes on unchanged: its parameter sets may have come
    // before the key picture that begins the next file.
    if (!m_keepParamSets) {
        KXMP4WriterClearParamSets(m_writer.get());
    }
    m_keepParamSets = 0;
    return WriteFileHead();
}

int KXPlayerMuxMP4::SetInputQueues(MBUFFER* video, MBUFFER* audio) {
    KXPlayerMux::SetInputQueues(video, audio);
    return KXMP4WriterSetQueues(video, audio, m_writer.get());
}

void KXPlayerMuxMP4::PointWriter(bool atCache) {
    if (atCache) {
        MBUFFER** pair = m_cache->GetOutputQueues();
        KXMP4WriterSetQueues(pair[1], pair[0], m_writer.get());
    } else {
        KXMP4WriterSetQueues(m_video, m_audio, m_writer.get());
    }
}

int KXPlayerMuxMP4::HasWritten() {
    return m_writer->started != 0 ? 1 : 0;
}

int KXPlayerMuxMP4::SetEnabled(int32_t enabled) {
    PointWriter(enabled != 0 && m_cache != nullptr && m_cache->IsEnabled() == 1);
    return KXPlayerMux::SetEnabled(enabled);
}

int KXPlayerMuxMP4::IsIdle() {
    if (KXPlayerMux::IsIdle() == 0) {
        return 0;
    }
    return KXMP4WriterIsIdle(m_writer.get());
}

int KXPlayerMuxMP4::CheckFile() {
    if (m_file == nullptr || m_file->stream == nullptr) {
        return 0;
    }
    if (std::ferror(m_file->stream)) {
        // The stream keeps no error number of its own: errno of the failed write tells an I/O
        // error or exhausted memory (or a full disk) from the rest.
        return errno == EIO || errno == ENOMEM || errno == ENOSPC ? kKXMuxFileError : -1;
    }
    const long position = std::ftell(m_file->stream);
    return position >= m_sizeLimit ? kKXMuxNextFile : 0;
}

KXPlayerMuxMP4::SplitStep KXPlayerMuxMP4::NextSplitStep() {
    const KXMP4Writer* w = m_writer.get();
    if (w->trackMode == 2) {
        return SplitStep::kSplit;
    }
    // The newest frame of a queue is taken only while draining, as the writer does.
    const int32_t need = w->draining ? 1 : 2;
    MBUFFER* video = w->videoQueue;
    if (video == nullptr || MBUFFERCount(video) < need) {
        return SplitStep::kWrite;
    }
    // A key picture, or the parameter sets split off in front of it, begins the next file.
    const MBUFFERFrameInfo* v = MBUFFERFrontInfo(video);
    if (MBUFFERFrameGetType(v) == 2 || !MBUFFERFrameGetBit28(v)) {
        return SplitStep::kWrite;
    }
    MBUFFER* audio = w->audioQueue;
    if (w->trackMode == 1 || audio == nullptr) {
        return SplitStep::kSplit;
    }
    if (MBUFFERCount(audio) < need) {
        // Holding must never fill the picture queue: the source would stop before the sound.
        if (w->draining || MBUFFERCount(video) >= kSplitHoldFrames ||
            MBUFFERFreeSpace(1, video) < video->areaSize / 2) {
            return SplitStep::kSplit;
        }
        // Sound up to the key frame may still come (a source interleaves its tracks in
        // chunks): the next file would drop sound older than its first picture.
        return SplitStep::kHold;
    }
    const MBUFFERFrameInfo* a = MBUFFERFrontInfo(audio);
    if (MBUFFERFrameGetType(a) == 0 &&
        a->timestamp * MBUFFERGetTimeBase(video) >= v->timestamp * MBUFFERGetTimeBase(audio)) {
        return SplitStep::kSplit;
    }
    // The older sound first: the writer itself would take a configuration frame before it.
    return MBUFFERFrameGetType(a) == 0 ? SplitStep::kWriteSound : SplitStep::kWrite;
}

int KXPlayerMuxMP4::Process(int* didWork) {
    PumpCommands();
    KXMP4Writer* w = m_writer.get();
    if (m_state == 3) {
        if (m_hasFile && m_codecsKnown) {
            if (WriteFileHead() != 0) {
                return -1;
            }
            m_state = 1;
        }
        return 0;
    }
    if (m_state != 1 && m_state != 6) {
        return 0;
    }
    int32_t r = 0;
    for (int32_t i = 0; i < m_maxSamples && r >= 0; ++i) {
        if (m_state == 1 && m_cache != nullptr &&
            (m_cache->ShouldHold() == 1 || m_cache->IsFeeding() == 1)) {
            return 0;
        }
        if (m_cache != nullptr && m_cache->IsEnabled() == 1 && m_cache->IsCacheDrained() == 1 &&
            m_cache->EndPassThrough() == 0) {
            PointWriter(false);
        }
        // The newest frames of the live queues are finished only once nothing fills them any
        // more; a cached frame is always whole, the newest one too.
        KXMP4WriterSetDraining(DrainingAll() || CacheDelivering() ? 1 : 0, w);
        const SplitStep step = m_splitDue ? NextSplitStep() : SplitStep::kWrite;
        if (step == SplitStep::kSplit) {
            m_keepParamSets = 1;
            return kKXMuxNextFile;
        }
        if (step == SplitStep::kHold) {
            return 0;
        }
        r = KXMP4WriterWriteFrame(step == SplitStep::kWriteSound ? kSoundTrack : -1, w);
        if (r == KX_MP4W_VIDEO || r == KX_MP4W_AUDIO) {
            if (didWork != nullptr) {
                *didWork = 1;
            }
            PopFinished(r == KX_MP4W_VIDEO ? 1 : 0);
        }
        const int checked = CheckFile();
        if (checked == kKXMuxNextFile) {
            // A file cut inside a group of pictures would leave the rest of the group undecodable
            // in the next one: the split waits for the group's end.
            m_splitDue = 1;
        } else if (checked != 0) {
            return checked;
        }
        if (r == KX_MP4W_FULL || r == KX_MP4W_CODEC_CHANGED || r == KX_MP4W_PARAMS_CHANGED) {
            return kKXMuxNextFile;
        }
        if (w->started && (r == KX_MP4W_VIDEO || r == KX_MP4W_AUDIO)) {
            SetPosition(KXMP4WriterGetDurationMs(w));
            if (m_cache != nullptr && m_cache->IsEnabled() == 1) {
                m_cache->SetVideoPosition(KXMP4WriterGetLastTime(0, w));
            }
        }
        if (m_state == 6 && m_stopPhase == 1 && r < 0) {
            EndStop();
            if (!w->started) {
                return kKXMuxNothingWritten;
            }
            if (m_hasFile && KXMP4WriterFinish(w) != 0) {
                return -1;
            }
            return 2;
        }
    }
    return 0;
}
