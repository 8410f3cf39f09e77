/*
 * Reads transport stream packets from the input ring into the frame queues of each program, and
 * stops reading to announce program changes. Process runs the base pump and then a bounded number
 * of packet reads; changed tables are gathered by TakeChanges, which leads from the running state
 * to the one between announcements. Announce posts one message per pass and waits until the engine
 * acknowledges it, so reading resumes after the whole round. Private packets go through
 * HandlePrivate, whose messages need no acknowledgement and leave the state alone.
 */
#include "player/codec/kxplayerdemuxmpegts.h"

#include "bitstream/kx_es.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"
#include "util/container/mbuffersys.h"

namespace {

// Row numbers of m_changes, in the order in which the reader lays out its slot changes.
constexpr int32_t kListNew = 0;
constexpr int32_t kListRemoved = 1;
constexpr int32_t kListChanged = 2;
// Index into the queue and type arrays of a slot. The reader's queue functions take video before
// audio, the other way round.
constexpr int32_t kAudio = 0;
constexpr int32_t kVideo = 1;
constexpr uint8_t kPrivateCommands = 0x10;
constexpr uint8_t kPrivateResetAll = 0xF0;
constexpr uint8_t kPrivateTimes = 0xF1;

}  // namespace

KXPlayerDemuxMPEGTS::KXPlayerDemuxMPEGTS() {
    m_state = kStateRunning;
    kx_ts_demux_init(&m_reader);
    kx_ts_demux_set_split_mode(1, &m_reader);
    kx_ts_demux_set_key_detection(1, &m_reader);
}

// Types 0x90 and up lie in the user-private range of MPEG-TS. A type of 0 or less, meaning no
// stream, gives -1, while a type that is present but not handled, such as 0x02, gives -5.
int32_t KXPlayerDemuxMPEGTS::CodecOfStreamType(int32_t type) {
    switch (type) {
        case 0x04:
            return 240;
        case 0x0F:
            return 200;
        case 0x11:
            return 201;
        case 0x1B:
            return 100;
        case 0x24:
            return 101;
        case 0x90:
            return 210;
        case 0x91:
            return 211;
        case 0x92:
            return 220;
        default:
            return type <= 0 ? -1 : -5;
    }
}

// Program -1 stands for the first slot. A negative result means the program has no slot, and
// callers then do nothing.
int32_t KXPlayerDemuxMPEGTS::SlotOf(int32_t program) const {
    if (program == -1) {
        return 0;
    }
    return kx_ts_demux_find_slot(program, &m_reader);
}

int KXPlayerDemuxMPEGTS::SetTimestampGap(int32_t enabled, int32_t milliseconds) {
    return kx_ts_demux_set_default_duration(enabled ? milliseconds : 0, &m_reader);
}

int KXPlayerDemuxMPEGTS::Stop() {
    m_state = kStateStopped;
    if (m_reader.input != nullptr) {
        MBUFFERSYSBufferDiscard(m_reader.input);
    }
    return 0;
}

int KXPlayerDemuxMPEGTS::EndOfInput() {
    KXPlayerDemux::EndOfInput();
    return kx_ts_demux_set_end_of_input(&m_reader);
}

int KXPlayerDemuxMPEGTS::Reset(int32_t flag, int64_t value) {
    if (m_reader.input != nullptr) {
        MBUFFERSYSBufferDiscard(m_reader.input);
    }
    kx_ts_demux_reset_state(&m_reader);
    if (value != -1) {
        kx_ts_demux_set_seek_target(value, &m_reader);
    }
    // From here Process reads private packets alone, until command 0 in HandlePrivate ends the
    // wait.
    if (flag && m_markerMode == 1) {
        m_waitingForMarker = 1;
    }
    return 0;
}

void KXPlayerDemuxMPEGTS::SetSeekTarget(int64_t value) {
    if (value != -1) {
        kx_ts_demux_set_seek_target(value, &m_reader);
    }
}

int64_t KXPlayerDemuxMPEGTS::GetMarkerTime() {
    return kx_ts_demux_get_marker_time(&m_reader);
}

// Empties the frame queues, which Reset leaves alone, but keeps the input ring, which Reset
// discards.
int KXPlayerDemuxMPEGTS::ClearBuffers() {
    for (KXTSDemuxSlot& slot : m_reader.slots) {
        for (MBUFFER* q : slot.queue) {
            if (q != nullptr) {
                MBUFFERReset(0, q);
            }
        }
    }
    kx_ts_demux_reset_state(&m_reader);
    kx_ts_demux_set_split_mode(1, &m_reader);
    kx_ts_demux_set_key_detection(1, &m_reader);
    return 0;
}

int KXPlayerDemuxMPEGTS::SelectPrograms(const int32_t* numbers, int32_t count) {
    int32_t flags[KX_TS_DEMUX_MAX] = {};
    // A single negative number selects the first slot; in a longer list just -1 does.
    if (count == 1 && numbers != nullptr && numbers[0] < 0) {
        flags[0] = 1;
    } else {
        for (int32_t i = 0; numbers != nullptr && i < count; ++i) {
            const int32_t slot =
                numbers[i] == -1 ? 0 : kx_ts_demux_find_slot(numbers[i], &m_reader);
            if (slot >= 0) {
                flags[slot] = 1;
            }
        }
    }
    // The pairs cover every slot, so an earlier selection is replaced as a whole. A program found
    // in slot 2 gives 0,0, 1,0, 2,1 and zeros after that. When no number is known, the pairs equal
    // those of ClearProgramSelection.
    int32_t pairs[2 * KX_TS_DEMUX_MAX];
    for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
        pairs[2 * s] = s;
        pairs[2 * s + 1] = flags[s];
    }
    return kx_ts_demux_set_slot_accept_pairs(pairs, &m_reader);
}

int KXPlayerDemuxMPEGTS::SelectProgram(int32_t program) {
    return SelectPrograms(&program, 1);
}

int KXPlayerDemuxMPEGTS::EnableProgram(int32_t program, int32_t on, MBUFFER* video,
                                       MBUFFER* audio) {
    const int32_t slot = SlotOf(program);
    if (slot < 0) {
        return 0;
    }
    const int32_t want = on ? 1 : 0;
    // Slots start accepted: a program switched on with queues it does not hold yet still gets
    // them, or its frames would have nowhere to go.
    MBUFFER* held[2] = {nullptr, nullptr};
    kx_ts_demux_get_queues(slot, &held[kVideo], &held[kAudio], &m_reader);
    // Repeating a switch-on with the same queues, or a switch-off with whatever queues, changes
    // nothing.
    if (m_reader.slotAccept[slot] == want &&
        (!want || (held[kVideo] == video && held[kAudio] == audio))) {
        return 0;
    }
    kx_ts_demux_set_slot_accept(slot, want, &m_reader);
    kx_ts_demux_set_queues(video, audio, slot, &m_reader);
    if (!want) {
        // Slots and programs are numbered separately in the reader; the key links the two.
        const int32_t index = kx_ts_demux_find_program(m_reader.slots[slot].key, &m_reader);
        if (index >= 0) {
            kx_ts_demux_reset_program(index, &m_reader);
        }
    }
    return 0;
}

int KXPlayerDemuxMPEGTS::ClearProgramSelection() {
    int32_t pairs[2 * KX_TS_DEMUX_MAX];
    for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
        pairs[2 * s] = s;
        pairs[2 * s + 1] = 0;
    }
    return kx_ts_demux_set_slot_accept_pairs(pairs, &m_reader);
}

int KXPlayerDemuxMPEGTS::SetInput(MBUFFERSYS* ring) {
    return kx_ts_demux_set_input(ring, &m_reader);
}

int KXPlayerDemuxMPEGTS::SetProgramQueues(int32_t program, MBUFFER* video, MBUFFER* audio) {
    const int32_t slot = SlotOf(program);
    if (slot < 0) {
        return 0;
    }
    return kx_ts_demux_set_queues(video, audio, slot, &m_reader);
}

int KXPlayerDemuxMPEGTS::GetProgramQueues(int32_t index, MBUFFER** video, MBUFFER** audio) {
    return kx_ts_demux_get_queues(index, video, audio, &m_reader);
}

// One queue is enough for a program. With no slot in use the answer is 1.
int KXPlayerDemuxMPEGTS::HasOutputs() {
    for (const KXTSDemuxSlot& slot : m_reader.slots) {
        if (slot.inUse && slot.queue[kAudio] == nullptr && slot.queue[kVideo] == nullptr) {
            return 0;
        }
    }
    return 1;
}

int KXPlayerDemuxMPEGTS::SetRebase(int32_t flag) {
    return kx_ts_demux_set_rebase(flag, &m_reader);
}

// Counts the program at index 0 alone. The pointers start as null because GetProgramQueues may
// leave them untouched.
int64_t KXPlayerDemuxMPEGTS::GetBufferedBitrate() {
    MBUFFER* video = nullptr;
    MBUFFER* audio = nullptr;
    GetProgramQueues(0, &video, &audio);
    int64_t rate = 0;
    if (video != nullptr) {
        rate += kx_stream_bitrate(video);
    }
    if (audio != nullptr) {
        rate += kx_stream_bitrate(audio);
    }
    return rate;
}

int KXPlayerDemuxMPEGTS::IsIdle() {
    if (m_standalone && m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    // A draining or stopped demultiplexer does not report idle; otherwise idle means that the
    // reader is full, even if input is waiting.
    if (m_endOfInput == 1 || m_state == kStateStopped) {
        return 0;
    }
    return kx_ts_demux_is_full(&m_reader) ? 1 : 0;
}

// Marks are added to those already there, so several tables read in a row merge into one round;
// PostList clears them.
void KXPlayerDemuxMPEGTS::TakeChanges() {
    const int32_t* changes = kx_ts_demux_get_slot_changes(&m_reader);
    for (int32_t list = 0; list < 3; ++list) {
        for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
            if (changes[list * KX_TS_DEMUX_MAX + s] != 0) {
                m_changes[list][s] = 1;
            }
        }
    }
    // A removed slot is emptied by the reader: its number is the one it carried before.
    for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
        if (m_reader.slots[s].inUse) {
            m_slotKeys[s] = m_reader.slots[s].key;
        }
    }
    // A cursor of 0 means that its list still has to be announced, -1 that there is nothing left.
    // Process relies on the zero to notice a round that has not started.
    m_addedCursor = m_removedCursor = m_changedCursor = 0;
    m_listsDone = 0;
}

// Peeks, so the packet stays in the ring for the next read. The PID is the low 5 bits of the
// second byte and the whole third: 47 41 00 gives 0x100. PID 0 carries the program association
// table. Fewer than 4 buffered bytes count as no table.
bool KXPlayerDemuxMPEGTS::NextIsTable() const {
    uint8_t head[4];
    if (m_reader.input == nullptr || MBUFFERSYSBufferPeek(head, 4, m_reader.input) != 0 ||
        head[0] != 0x47) {
        return false;
    }
    const int32_t pid = ((head[1] & 0x1F) << 8) | head[2];
    return pid == 0 || kx_ts_demux_find_program_by_pmt_pid(pid, &m_reader) >= 0;
}

// The first payload byte picks the form: a full reset, a pair of times, or a list of commands.
// Other values are ignored.
void KXPlayerDemuxMPEGTS::HandlePrivate() {
    int32_t length = 0;
    const uint8_t* payload = kx_ts_demux_get_private_payload(&length, &m_reader);
    if (payload == nullptr || length < 1) {
        return;
    }
    if (payload[0] == kPrivateResetAll) {
        kx_ts_demux_reset_all(&m_reader);
        // The reset drops the modes chosen in the constructor, so they are set again.
        kx_ts_demux_set_split_mode(1, &m_reader);
        kx_ts_demux_set_key_detection(1, &m_reader);
        return;
    }
    if (payload[0] == kPrivateTimes) {
        // One form byte and two 8-byte numbers make 17.
        if (length < 17) {
            return;
        }
        int64_t a = 0;
        int64_t b = 0;
        for (int i = 0; i < 8; ++i) {
            // Big-endian bytes; shifting as unsigned avoids overflow of the signed type when the
            // top bits are set.
            a = static_cast<int64_t>((static_cast<uint64_t>(a) << 8) | payload[1 + i]);
            b = static_cast<int64_t>((static_cast<uint64_t>(b) << 8) | payload[9 + i]);
        }
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, kMsgMediaInfo,
                        m_standalone ? 0 : static_cast<uint32_t>(KXPlayerNextSequence()),
                        0x10 | 0x100, 1, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        // The time comes from the stream: a value too large for milliseconds wraps, it never
        // overflows.
        KXWByteBufferPutU64BE(static_cast<uint64_t>(a) * 1000u, &out);
        KXWByteBufferPutU64BE(static_cast<uint64_t>(b), &out);
        KXPlayerMsgEndPayload(&msg, &out);
        PostReply(&msg);
        return;
    }
    if (payload[0] != kPrivateCommands) {
        return;
    }
    // Entries: command, length, body; every read stays inside the payload.
    int32_t at = 1;
    // For the payload 10 02 02 00 00, at is 1, the command 2 and the body length 2, so the body
    // starts at 3 and ends exactly at 5. Index 0 and kind 0 address program 1 with bit 26; at
    // becomes 5 and the loop ends.
    while (at + 2 <= length) {
        const uint8_t command = payload[at];
        const int32_t bodyLength = payload[at + 1];
        // The end mark is tested before the length byte is used.
        if (command == 0xFF) {
            break;
        }
        const int32_t body = at + 2;
        if (body + bodyLength > length) {
            break;
        }
        if (command == 0) {
            // Ends the marker wait, so the next read in Process takes ordinary packets again. The
            // control bit goes to the video side of the slots in use.
            m_waitingForMarker = 0;
            for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
                if (m_reader.slots[s].inUse) {
                    kx_ts_demux_put_control(s, kVideo, 1u << 23, &m_reader);
                }
            }
        } else if (command == 2 && bodyLength >= 2) {
            const int32_t index = payload[body];
            const int32_t kind = payload[body + 1];
            if (kind == 3) {
                PostNotice(kMsgNotice, 1, 0);
            } else {
                uint32_t bits = 0;
                // Kinds other than 0, 1 and 3 still put a control entry, with no bits set.
                if (kind == 0) {
                    bits = 1u << 26;
                } else if (kind == 1) {
                    bits = 1u << 27;
                }
                const int32_t slot = kx_ts_demux_find_slot(index + 1, &m_reader);
                kx_ts_demux_put_control(slot, kAudio, bits, &m_reader);
                // The result for video alone decides whether the notice is posted; the one for
                // audio is not looked at.
                if (kx_ts_demux_put_control(slot, kVideo, bits, &m_reader) != 0) {
                    KXPlayerMsg msg;
                    KXPlayerMsgInit(
                        &msg, kMsgNoticeData,
                        m_standalone ? 0 : static_cast<uint32_t>(KXPlayerNextSequence()), 3, 0, 0);
                    KXWByteBuffer out;
                    KXPlayerMsgBeginPayload(&msg, &out);
                    KXWByteBufferPutU32BE(kind == 1 ? 1u : 0u, &out);
                    KXWByteBufferPutU32BE(kind == 0 ? 1u : 0u, &out);
                    KXWByteBufferPutU32BE(static_cast<uint32_t>(index + 1), &out);
                    KXPlayerMsgEndPayload(&msg, &out);
                    PostReply(&msg);
                }
            }
        }
        // Advancing by the stated length skips unknown commands and extra body bytes.
        at = body + bodyLength;
    }
}

void KXPlayerDemuxMPEGTS::PostProgramInfo(int32_t slot) {
    const KXTSDemuxSlot& s = m_reader.slots[slot];
    const int32_t audio = CodecOfStreamType(kx_ts_demux_slot_audio_type(slot, &m_reader));
    const int32_t video = CodecOfStreamType(kx_ts_demux_slot_video_type(slot, &m_reader));
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kMsgMediaInfo,
                    m_standalone ? 0 : static_cast<uint32_t>(KXPlayerNextSequence()),
                    0x02 | 0x08 | 0x80, s.key, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(audio), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(video), &out);
    // The mask follows the raw stream types, not the codecs: a video type that maps to -5 still
    // sets bit 0. A program with H.264 video alone gives video codec 100 and mask 1.
    const uint32_t mask = (s.type[kVideo] > 0 ? 1u : 0u) | (s.type[kAudio] > 0 ? 2u : 0u);
    KXWByteBufferPutU32BE(mask, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(s.key), &out);
    KXPlayerMsgEndPayload(&msg, &out);
    PostReply(&msg);
}

// Clears the marks while it collects them, so a slot is not listed twice. An empty list posts
// nothing and leaves the state alone, which lets Announce go straight on to the next one;
// otherwise the state waits for command 15.
int KXPlayerDemuxMPEGTS::PostList(int32_t list, int32_t param) {
    int32_t numbers[KX_TS_DEMUX_MAX];
    int32_t count = 0;
    for (int32_t s = 0; s < KX_TS_DEMUX_MAX; ++s) {
        if (m_changes[list][s]) {
            m_changes[list][s] = 0;
            numbers[count++] = list == kListRemoved ? m_slotKeys[s] : m_reader.slots[s].key;
        }
    }
    if (count == 0) {
        return 0;
    }
    PostProgramList(param, numbers, count, 8);
    m_state = kStateProgramListPosted;
    return 1;
}

// Gives 1 after posting something and 0 when the round is over. With new programs in slots 0 and
// 1, successive calls post the information of slot 0, that of slot 1, then the list of both; the
// next call finds nothing more and returns to running. The list param is 1 for removed, 0 for new
// and 2 for changed programs.
int KXPlayerDemuxMPEGTS::Announce() {
    // Removed programs first, then new ones described one by one and listed, then changed ones.
    if (m_removedCursor == 0) {
        m_removedCursor = 1;
        if (PostList(kListRemoved, 1)) {
            return 1;
        }
    }
    for (int32_t list : {kListNew, kListChanged}) {
        int32_t& cursor = list == kListNew ? m_addedCursor : m_changedCursor;
        if (cursor < 0) {
            continue;
        }
        for (; cursor < KX_TS_DEMUX_MAX; ++cursor) {
            if (m_changes[list][cursor] && m_reader.slots[cursor].inUse) {
                // The cursor moves past this slot before returning, so the call after the
                // acknowledgement resumes at the next one.
                PostProgramInfo(cursor++);
                m_state = kStateMediaInfoPosted;
                return 1;
            }
        }
        // Set before the list is posted: the return below leaves the loop, and the next call must
        // skip this list.
        cursor = -1;
        if (PostList(list, list == kListNew ? 0 : 2)) {
            return 1;
        }
    }
    m_state = kStateRunning;
    m_addedCursor = m_removedCursor = m_changedCursor = -1;
    m_listsDone = 1;
    return 0;
}

int KXPlayerDemuxMPEGTS::Process(int* didWork) {
    KXPlayerDemux::Process(didWork);
    // Nothing is read while replies are held, since a packet could produce further messages for a
    // queue that is still full.
    if (GetHeldReplies() > 0) {
        return 0;
    }
    int result = 0;
    if (m_state == kStateRunning) {
        for (int32_t i = 0; i < m_stepsPerPass; ++i) {
            int32_t r = 0;
            if (m_waitingForMarker) {
                r = kx_ts_demux_read_private_packet(&m_reader);
                if (r == KX_TS_DEMUX_PRIVATE) {
                    HandlePrivate();
                }
            } else {
                r = kx_ts_demux_read_packet(&m_reader);
                if (r == KX_TS_DEMUX_SLOTS_CHANGED) {
                    TakeChanges();
                    // The tables of all programs usually come together: they are announced as
                    // one round.
                    if (NextIsTable()) {
                        // Leaves the state running with the cursors at 0; the round starts after a
                        // later table change or when input runs out.
                        continue;
                    }
                    m_state = kStateBetween;
                    result = 1;
                    break;
                }
                if (r == KX_TS_DEMUX_PRIVATE) {
                    HandlePrivate();
                }
            }
            if (r == KX_TS_DEMUX_NEED_INPUT) {
                // Catches changes that were gathered but not yet announced. The test comes before
                // the drain, so they go out before the end is reported.
                if (m_addedCursor == 0 || m_removedCursor == 0 || m_changedCursor == 0) {
                    m_state = kStateBetween;  // tables read at the very end of the input
                    result = 1;
                    break;
                }
                // Moving m_drainState to 2 lets the base pump answer the stop on the next pass; a
                // standalone demultiplexer has no such answer and simply stops. Either way the end
                // is reported once.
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
            // Ends the pass with result 0; reading is tried again on the next one.
            if (r == KX_TS_DEMUX_QUEUE_FULL) {
                break;
            }
        }
    }
    // The acknowledgement arrived through the base pump; going back to the state between lets
    // Announce continue at its saved cursor in this same pass.
    if (m_state == kStateMediaInfoAcked) {
        m_state = kStateBetween;
    }
    // Announce runs whether or not the caller passed didWork, because the pointer is tested last.
    if (m_state == kStateBetween && Announce() && didWork != nullptr) {
        *didWork = 1;
    }
    return result;
}
