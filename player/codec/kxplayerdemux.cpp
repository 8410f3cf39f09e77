/*
 * Takes at most one engine command per pass and answers it on the reply queue, keeping the order
 * of replies while that queue is full. Process first retries the held replies, then lets
 * HandleCommand turn a command into a call of the virtual operations; the command message itself,
 * with param overwritten by the result, becomes the reply. A draining stop is the exception: it is
 * answered from Process after a subclass has moved m_drainState to 2.
 */
#include "player/codec/kxplayerdemux.h"

#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"

namespace {

constexpr int kLogModule = 5;

}  // namespace

// Stops at the first refusal so that the order survives, then moves the rest to the front. With
// three held and two accepted, entry 2 moves to index 0, the count becomes 1 and the result is 0.
int KXPlayerDemux::FlushHeld() {
    int32_t sent = 0;
    while (sent < m_heldCount && m_replies != nullptr && m_replies->Put(&m_held[sent]) == 0) {
        ++sent;
    }
    if (sent > 0) {
        for (int32_t i = sent; i < m_heldCount; ++i) {
            m_held[i - sent] = m_held[i];
        }
        m_heldCount -= sent;
    }
    return m_heldCount == 0 ? 1 : 0;
}

// Gives 0 when queued, 1 when held for a later pass, 3 when left in the message slot, -1 without a
// queue, and -2 when eight replies are already held and this one is dropped.
int KXPlayerDemux::PostReply(const KXPlayerMsg* msg) {
    if (m_replies == nullptr) {
        if (m_standalone) {
            m_message = *msg;
            return 3;
        }
        return -1;
    }
    // Order matters (a list after its stream information): nothing overtakes a held reply.
    if (m_heldCount == 0 && m_replies->Put(msg) == 0) {
        return 0;
    }
    if (m_heldCount == kHeldMax) {
        KXWLogPrint(kLogModule, 2, "Demux(%p): reply queue stuck, reply %u lost\n",
                    static_cast<void*>(this), msg->id);
        return -2;
    }
    m_held[m_heldCount++] = *msg;
    return 1;
}

int KXPlayerDemux::PostNotice(uint32_t id, int32_t param, int32_t type) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, static_cast<uint32_t>(KXPlayerNextSequence()), param, type, 0);
    return PostReply(&msg);
}

int KXPlayerDemux::PostProgramList(int32_t param, const int32_t* numbers, int32_t count,
                                   int32_t stride) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kMsgProgramList,
                    m_standalone ? 0 : static_cast<uint32_t>(KXPlayerNextSequence()), param, 0, 0);
    KXWByteBuffer b;
    KXPlayerMsgBeginPayload(&msg, &b);
    // With count 2 and stride 8 the payload is 4 + 2*4 + 2*4 = 20 bytes.
    KXWByteBufferPutU32BE(static_cast<uint32_t>(count), &b);
    for (int32_t i = 0; i < count; ++i) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(numbers[i]), &b);
    }
    // Readers take the count and the numbers; the rest of the entry room stays zero.
    for (int32_t i = 0; i < count * (stride - 4); ++i) {
        KXWByteBufferPutU8(0, &b);
    }
    if (KXPlayerMsgEndPayload(&msg, &b) != 0) {
        return -1;
    }
    return PostReply(&msg);
}

int KXPlayerDemux::HandleCommand(KXPlayerMsg* command) {
    switch (command->id) {
        case kCmdStart:
            command->param = Start();
            break;
        case kCmdStop:
            // A paused demultiplexer stops at once even if a drain is asked for: the transport
            // stream subclass, for one, finishes a drain only in the running state, so the answer
            // would not come.
            if (command->param != 0 && m_state != kStatePaused) {
                // A draining stop: the answer comes once the input is used up.
                m_pendingStop = command->arg;
                EndOfInput();
                return 0;
            }
            command->param = Stop();
            break;
        case kCmdPause:
            // A second pause is answered with value -1 and leaves the buffers alone.
            if (m_state == kStatePaused) {
                command->param = 0;
                command->value = -1;
            } else {
                command->param = Pause();
                ClearBuffers();
            }
            break;
        case kCmdAckMediaInfo:
            AckMediaInfo();
            return 0;
        case kCmdAckProgramList:
            AckProgramList();
            return 0;
        case kCmdReset:
            command->param = Reset(command->param == 1 ? 1 : 0, command->value);
            break;
        case kCmdTimestampGap:
            SetTimestampGap(command->param, command->type);
            return 0;
        case kCmdEnableProgram: {
            // Two queue addresses; a shorter payload gives none.
            int64_t video = 0;
            int64_t audio = 0;
            if (command->length >= 16) {
                std::memcpy(&video, command->payload, sizeof(video));
                std::memcpy(&audio, command->payload + 8, sizeof(audio));
            }
            EnableProgram(command->param, command->type,
                          reinterpret_cast<MBUFFER*>(static_cast<intptr_t>(video)),
                          reinterpret_cast<MBUFFER*>(static_cast<intptr_t>(audio)));
            command->param = 0;
            break;
        }
        // An unknown command goes back unchanged as its own reply.
        default:
            break;
    }
    return PostReply(command);
}

int KXPlayerDemux::Process(int* /*didWork*/) {
    if (m_standalone) {
        return 0;
    }
    if (!FlushHeld()) {
        return 0;
    }
    KXPlayerMsg command;
    if (m_commands != nullptr && m_commands->Take(&command) == 0) {
        HandleCommand(&command);
    }
    if (m_endOfInput == 1 && m_drainState == 2) {
        KXPlayerMsg done;
        KXPlayerMsgInit(&done, kMsgDrainedStop, m_pendingStop, 0, 0, 0);
        PostReply(&done);
        m_state = kStateStopped;
        // m_drainState stays at 2, so clearing this flag is what keeps the answer from being
        // posted again on the next pass.
        m_endOfInput = 0;
    }
    return 0;
}

int KXPlayerDemux::IsIdle() {
    if (m_standalone && m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    return m_endOfInput == 0 ? 1 : 0;
}
