/*
 * Reads framed RTP units from an input ring and turns changes to the stream's tracks into messages
 * for the engine. Process drives it: while running, it lets the reader handle units until one
 * changes the tracks, stores the changes in m_marks, then has Announce post one message per pass
 * until the marks are used up and reading goes on. Program numbers are track indexes plus one, and
 * the methods that attach queues or switch programs act on the same reader.
 */
#include "player/codec/kxplayerdemuxrtp.h"

#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffersys.h"

namespace {

// Process copies what kx_rtpdemux_take_changes delivers into m_marks as it is, so these values
// must match the reader's. They are not the list parameters Announce posts: changed is mark 1 but
// parameter 2, removed is mark 2 but parameter 1.
constexpr int32_t kMarkNone = -1;
constexpr int32_t kMarkNew = 0;
constexpr int32_t kMarkChanged = 1;
constexpr int32_t kMarkRemoved = 2;

}  // namespace

KXPlayerDemuxRTP::KXPlayerDemuxRTP() {
    m_state = kStateRunning;
    // Zero would mark each track as new, so the marks need an explicit start value.
    for (int32_t& mark : m_marks) {
        mark = kMarkNone;
    }
    kx_rtpdemux_init(&m_reader);
}

int KXPlayerDemuxRTP::Stop() {
    m_state = kStateStopped;
    if (m_reader.input != nullptr) {
        MBUFFERSYSBufferDiscard(m_reader.input);
    }
    return 0;
}

int KXPlayerDemuxRTP::EndOfInput() {
    KXPlayerDemux::EndOfInput();
    return kx_rtpdemux_set_flush(&m_reader);
}

int KXPlayerDemuxRTP::Reset(int32_t /*flag*/, int64_t /*value*/) {
    return kx_rtpdemux_reset(&m_reader);
}

int KXPlayerDemuxRTP::SelectProgram(int32_t program) {
    int32_t flags[KX_RTPDEMUX_TRACKS] = {};
    // Program 3 sets flags[2]; a number outside the range selects the first track.
    flags[program >= 1 && program <= KX_RTPDEMUX_TRACKS ? program - 1 : 0] = 1;
    return kx_rtpdemux_set_enabled(flags, &m_reader);
}

int KXPlayerDemuxRTP::EnableProgram(int32_t program, int32_t on, MBUFFER* video, MBUFFER* audio) {
    if (program < 1 || program > KX_RTPDEMUX_TRACKS) {
        return 0;
    }
    const int32_t want = on ? 1 : 0;
    const KXRtpTrack* t = kx_rtpdemux_get_track(program - 1, &m_reader);
    // Tracks start enabled: a program switched on with queues it does not hold yet still gets
    // them, or its frames would have nowhere to go.
    if (kx_rtpdemux_track_enabled(program - 1, &m_reader) == want &&
        (!want || (t->video == video && t->audio == audio))) {
        return 0;
    }
    kx_rtpdemux_attach_queues_enable(program, want, video, audio, &m_reader);
    return 0;
}

int KXPlayerDemuxRTP::ClearProgramSelection() {
    for (int32_t& enabled : m_reader.enabled) {
        enabled = 0;
    }
    return 0;
}

int KXPlayerDemuxRTP::SetInput(MBUFFERSYS* ring) {
    return kx_rtpdemux_set_input(ring, &m_reader);
}

int KXPlayerDemuxRTP::SetProgramQueues(int32_t program, MBUFFER* video, MBUFFER* audio) {
    return kx_rtpdemux_attach_queues(program < 1 ? 1 : program, video, audio, &m_reader);
}

// Numbers below 1 mean the first track; numbers above the last one are refused with -1.
int KXPlayerDemuxRTP::GetProgramInfo(int32_t program, KXPlayerAudioFormat* format) {
    if (format == nullptr || program > KX_RTPDEMUX_TRACKS) {
        return -1;
    }
    const KXRtpTrack* t = kx_rtpdemux_get_track(program < 1 ? 0 : program - 1, &m_reader);
    format->sampleRate = t->sampleRate;
    format->channels = t->channels;
    format->bitsPerSample = t->sampleSize;
    format->codec = t->audioCodec;
    return 0;
}

int KXPlayerDemuxRTP::IsIdle() {
    if (m_standalone && m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    // After the end of input, further passes are needed to finish the drain, so this must not
    // count as idle.
    if (m_endOfInput == 1 || m_state == kStateStopped) {
        return 0;
    }
    return kx_rtpdemux_is_full(&m_reader) ? 1 : 0;
}

int KXPlayerDemuxRTP::PostTrackInfo(int32_t track) {
    const KXRtpTrack* t = kx_rtpdemux_get_track(track, &m_reader);
    const bool audio = t->audioCodec != -1;
    // The section bits have to agree with the words written below: 0x20 goes with the three sound
    // words. A track with both codecs gets mask 3 and seven words, one with video alone mask 1 and
    // four words.
    int32_t sections = 0x02 | 0x08 | 0x80;
    if (audio) {
        sections |= 0x20;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kMsgMediaInfo,
                    m_standalone ? 0 : static_cast<uint32_t>(KXPlayerNextSequence()), sections,
                    track + 1, 0);
    KXWByteBuffer b;
    KXPlayerMsgBeginPayload(&msg, &b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(t->audioCodec), &b);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(t->videoCodec), &b);
    const uint32_t mask = (t->videoCodec != -1 ? 1u : 0u) | (audio ? 2u : 0u);
    KXWByteBufferPutU32BE(mask, &b);
    if (audio) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(t->channels), &b);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(t->sampleRate), &b);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(t->sampleSize), &b);
    }
    KXWByteBufferPutU32BE(static_cast<uint32_t>(track + 1), &b);
    if (KXPlayerMsgEndPayload(&msg, &b) != 0) {
        return -1;
    }
    return PostReply(&msg) < 0 ? -1 : 0;
}

int KXPlayerDemuxRTP::PostMarked(int32_t mark, int32_t param) {
    int32_t numbers[KX_RTPDEMUX_TRACKS];
    int32_t count = 0;
    for (int32_t i = 0; i < KX_RTPDEMUX_TRACKS; ++i) {
        if (m_marks[i] == mark) {
            // Clearing the mark while gathering lets the next call of Announce find nothing for
            // this step and move on.
            m_marks[i] = kMarkNone;
            numbers[count++] = i + 1;
        }
    }
    if (count == 0) {
        return 0;
    }
    PostProgramList(param, numbers, count, 4);
    m_state = kStateProgramListPosted;
    return 1;
}

// A sequence that can be resumed: the removed list, information for each new track, the new list,
// information for each changed track, the changed list. A call posts at most one message, and the
// cursors remember where to go on. With tracks 0 and 2 new, three calls post information for
// program 1, information for program 3 and the list of both; the fourth returns to running.
void KXPlayerDemuxRTP::Announce() {
    if (PostMarked(kMarkRemoved, 1)) {
        return;
    }
    for (; m_newCursor < KX_RTPDEMUX_TRACKS; ++m_newCursor) {
        if (m_marks[m_newCursor] == kMarkNew) {
            // The cursor moves on before the return: the mark stays set until the list is posted,
            // so the track would otherwise be announced again.
            PostTrackInfo(m_newCursor++);
            m_state = kStateMediaInfoPosted;
            return;
        }
    }
    if (PostMarked(kMarkNew, 0)) {
        return;
    }
    for (; m_changedCursor < KX_RTPDEMUX_TRACKS; ++m_changedCursor) {
        if (m_marks[m_changedCursor] == kMarkChanged) {
            PostTrackInfo(m_changedCursor++);
            m_state = kStateMediaInfoPosted;
            return;
        }
    }
    if (PostMarked(kMarkChanged, 2)) {
        return;
    }
    m_state = kStateRunning;
    m_newCursor = 0;
    m_changedCursor = 0;
}

int KXPlayerDemuxRTP::Process(int* didWork) {
    KXPlayerDemux::Process(didWork);
    if (GetHeldReplies() > 0) {
        return 0;
    }
    if (m_state == kStateRunning) {
        for (int32_t i = 0; i < m_unitsPerPass; ++i) {
            const int32_t r = kx_rtpdemux_process(&m_reader);
            if (r == KX_RTPDEMUX_PROGRAM) {
                int32_t changes[KX_RTPDEMUX_TRACKS];
                kx_rtpdemux_take_changes(changes, KX_RTPDEMUX_TRACKS, &m_reader);
                for (int32_t t = 0; t < KX_RTPDEMUX_TRACKS; ++t) {
                    if (changes[t] != kMarkNone) {
                        m_marks[t] = changes[t];
                    }
                }
                // The block after the loop sees this state and posts the first message in the same
                // pass.
                m_state = kStateBetween;
                if (didWork != nullptr) {
                    *didWork = 1;
                }
                break;
            }
            if (r == KX_RTPDEMUX_MALFORMED || r == KX_RTPDEMUX_NEED_DATA) {
                // With nothing more to read, a requested drain is complete: 2 tells the caller so.
                if (m_endOfInput == 1 && m_drainState == 1) {
                    if (m_standalone) {
                        m_state = kStateStopped;
                    } else {
                        m_drainState = 2;
                    }
                    return 2;
                }
                break;
            }
            if (r < 0) {
                break;
            }
        }
    }
    if (m_state == kStateMediaInfoAcked) {
        m_state = kStateBetween;
        if (didWork != nullptr) {
            *didWork = 1;
        }
    } else if (m_state == kStateBetween) {
        Announce();
        if (didWork != nullptr) {
            *didWork = 1;
        }
    }
    return 0;
}
