/*
 * Runs the player engine's commands as state machines. One command at a time lives in
 * data.current: type names its state, step its place in the sequence and doneMask the workers that
 * have answered. HandleWorkerMessage first matches a message against the pending requests; a match
 * sets done bits or moves the step, and what is left goes to the report handlers, which pass it on
 * or start a stop chain or failure state. StepCommand then posts the next request, or replies and
 * calls EndCommand. A step moves on when its worker answers, or at once when that worker does not
 * exist.
 */
#include <cstring>
#include <string>

#include "net/rtsp/kxsdp.h"
#include "player/codec/kxplayermux.h"
#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/io/kxplayerdataout.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

using W = KXPlayerEngineCommands::Worker;

// The unsigned form of -1, the value targetProgram holds when a command is meant for all programs.
constexpr uint32_t kAllPrograms = 0xFFFFFFFFu;
// Message ids, compared with msg.id. They overlap with the state numbers below without sharing
// their meaning: 4 is both kStop and kStateStop, 19 is both kReleaseOutputs and kStateTalkStop.
constexpr uint32_t kStop = 4;
constexpr uint32_t kSourceReport = 13;
constexpr uint32_t kStreamInfo = 14;
constexpr uint32_t kProgramList = 15;
constexpr uint32_t kNotification = 16;
constexpr uint32_t kReleaseOutputs = 19;
constexpr uint32_t kMediaInfoRequest = 29;

// Values of current.type, not message ids. Zero means that no command is running, which
// OnReadReport, StopAtSourceReport and OnRenderReport test before they start a state of their own.
constexpr int32_t kStateOpen = 1;
constexpr int32_t kStateStartAll = 2;
constexpr int32_t kStateStartAt = 3;
constexpr int32_t kStateStop = 4;
constexpr int32_t kStateClose = 5;
constexpr int32_t kStateChain = 6;
constexpr int32_t kStateOutputFailure = 8;
constexpr int32_t kStateRenderFailure = 9;
constexpr int32_t kStateSpeed = 10;
constexpr int32_t kStateTalkStop = 19;
constexpr int32_t kStateEncoderRequest = 20;

// States that end on one done bit with a header-only reply (values 0) of the command's type.
struct SingleBitState {
    int32_t state;
    // The doneMask bit to wait for; an acknowledgement handler sets it through SetBits.
    int32_t bit;
    // The id of the reply, which differs from the state number: state 11 answers with id 7.
    uint32_t replyType;
};
// StepCommand searches this table only after its switch has found no case, so a state listed here
// must not also have a case there. State 17, for example, waits for the encoder's bit and replies
// with id 22.
constexpr SingleBitState kSingleBitStates[] = {
    {11, kKXWorkerRead, 7},     {12, kKXWorkerRead, 8},     {13, kKXWorkerRead, 9},
    {15, kKXWorkerRender, 10},  {16, kKXWorkerRead, 25},    {17, kKXWorkerEncoder, 22},
    {18, kKXWorkerEncoder, 23},
};

// The chain stops the workers in this order; each step names the one after it.
struct ChainStep {
    int32_t step;
    int32_t next;
};
// The path is 1, 3, 4, 5, 6, 2, 7, 8, so the numbers do not rise with time. This table serves
// workers that are absent; for workers that answer, the acknowledgement handlers write the same
// next step by hand (OnRenderDemuxAck sets 3, OnEncoderAck sets 2). A change of order has to be
// made in both places.
constexpr ChainStep kChainSteps[] = {{1, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 2}, {2, 7}, {7, 8}};

// Looks up the successor of a step whose worker is absent. A step that is not in the table leads
// to 8, which finishes the chain rather than leaving it waiting.
int32_t nextChainStep(int32_t step) {
    for (const ChainStep& entry : kChainSteps) {
        if (entry.step == step) {
            return entry.next;
        }
    }
    return 8;
}

// Builds a message without payload and with arg 0. A reply to a command must afterwards get arg
// set to the command's sequence, as StepCommand does, so that the two can be paired.
KXPlayerMsg headerOnly(uint32_t id, int32_t param, int32_t type, int64_t value) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, 0, param, type, value);
    return msg;
}

// The resume-at-position payload of command 3 (36 bytes).
KXPlayerMsg resumeCommand(int64_t start) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 3, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    // Big-endian fields in fixed order: 8 bytes of start, 8 bytes of -1, 4 bytes for the programs
    // and four zero words of 4 bytes, 8 + 8 + 4 + 16 = 36. StepStart passes -1 as start, StepSpeed
    // the restart position.
    KXWByteBufferPutU64BE(static_cast<uint64_t>(start), &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &out);
    KXWByteBufferPutU32BE(kAllPrograms, &out);
    for (int i = 0; i < 4; ++i) {
        KXWByteBufferPutU32BE(0, &out);
    }
    KXPlayerMsgEndPayload(&msg, &out);
    return msg;
}

// Decodes the first big-endian word of the payload and, when second is given, the one after it. It
// reads from a copy because KXPlayerMsgReadPayload takes a non-const message while the callers
// hold a const one.
uint32_t firstPayloadU32(const KXPlayerMsg& msg, uint32_t* second = nullptr) {
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    const uint32_t first = KXWByteBufferGetU32BE(&in);
    if (second != nullptr) {
        *second = KXWByteBufferGetU32BE(&in);
    }
    return first;
}

// A message answers a request only if both id and sequence agree, so a late answer to an earlier
// request of the same id does not complete the present one. Type 0 marks an empty slot and matches
// nothing.
bool matches(const KXPlayerPendingRequest& pending, const KXPlayerMsg& msg) {
    return pending.type != 0 && static_cast<uint32_t>(pending.type) == msg.id &&
           static_cast<uint32_t>(pending.sequence) == msg.arg;
}

// Maps a worker domain to its single pending slot. Anything unlisted falls to the encoder's slot,
// so callers must not pass the read domain, which has two slots, or the muxer and output domains,
// whose requests are kept in the program record.
KXPlayerPendingSlot slotOf(int domain) {
    switch (domain) {
        case kKXDomainRenderDemux:
            return KXPlayerPendingSlot::RenderDemux;
        case kKXDomainOutputDemux:
            return KXPlayerPendingSlot::OutputDemux;
        case kKXDomainRender:
            return KXPlayerPendingSlot::RenderEngine;
        case kKXDomainTranscodeRender:
            return KXPlayerPendingSlot::TranscodeRender;
        default:
            return KXPlayerPendingSlot::Encoder;
    }
}

}  // namespace

// ---- Stop chain ----

void KXPlayerEngineCommands::StartStopChain(KXPlayerEngine* engine, int32_t value,
                                            int32_t reason) {
    // The sequence is left alone: EnterStopChain and StopAtSourceReport set it to 0 for chains the
    // engine starts itself, and FinishStopChain sends whatever is there. stopDetail is not reset
    // here either; FinishStopChain does that at the end of the previous chain.
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    current.step = 1;
    current.doneMask.store(0);
    current.flags = 0;
    current.value = value;
    current.first = 0;
    current.second = 0;
    current.type.store(kStateChain);
    data.stopReason = reason;
    data.targetProgram = -1;
}

// Starts a chain that answers no command, hence sequence 0. The statistics are reported first,
// while the record still describes the time before the chain.
void KXPlayerEngineCommands::EnterStopChain(KXPlayerEngine* engine, int32_t value, int32_t reason,
                                            int32_t target) {
    if (engine->IsTimerActive(kKXTimerStatistics)) {
        engine->ReportStatistics();
    }
    engine->Data().current.sequence = 0;
    StartStopChain(engine, value, reason);
    // Has to follow StartStopChain, which sets the target to -1 and would overwrite it.
    engine->Data().targetProgram = target;
}

// Clears the per-program acknowledgements together with the record. StepPostToPrograms skips
// programs whose acknowledged flag is set, so flags left over from this command would make the
// next stop pass them by.
void KXPlayerEngineCommands::EndCommand(KXPlayerEngine* engine) {
    engine->ClearAcks();
    engine->Data().current.Clear();
}

// Puts a chain that was set aside back as the current command, with the step it had reached. Call
// it after EndCommand, never before: EndCommand clears current and would wipe the resumed chain.
// With nothing deferred it does nothing.
void KXPlayerEngineCommands::ResumeDeferredChain(KXPlayerEngine* engine, bool allPrograms) {
    KXPlayerEngineData& data = engine->Data();
    if (data.deferred.type.load() == 0) {
        return;
    }
    data.current = data.deferred;
    data.deferred.Clear();
    // A resumed chain can be widened here to all programs, whatever target the command in between
    // had set.
    if (allPrograms) {
        data.targetProgram = -1;
    }
}

// ---- Worker messages ----

void KXPlayerEngineCommands::HandleWorkerMessage(KXPlayerEngine* engine, int domain,
                                                 int32_t program, const KXPlayerMsg& msg) {
    // Acknowledgements come first because they share ids with other traffic; only a match of id
    // and sequence tells them apart. A failed acknowledgement also counts as taken, so it does not
    // reach the report handlers.
    if (TakeAcknowledgement(engine, domain, program, msg)) {
        return;
    }
    switch (domain) {
        case kKXDomainRead:
            OnReadReport(engine, msg);
            break;
        case kKXDomainRenderDemux:
            OnRenderDemuxReport(engine, msg);
            break;
        case kKXDomainOutputDemux:
            OnOutputDemuxReport(engine, msg);
            break;
        case kKXDomainRender:
            OnRenderReport(engine, msg);
            break;
        case kKXDomainTranscodeRender:
            OnTranscodeRenderReport(engine, msg);
            break;
        case kKXDomainEncoder:
            OnEncoderReport(engine, msg);
            break;
        case kKXDomainMuxer:
            OnMuxerReport(engine, msg);
            break;
        case kKXDomainDataOut:
            OnDataOutReport(engine, program, msg);
            break;
        default:
            break;
    }
}

// Returns true if the message answered a pending request, in which case it is used up, whether it
// reports success or failure. Success (param 0) goes to the handler of its domain, which sets bits
// or moves the step.
bool KXPlayerEngineCommands::TakeAcknowledgement(KXPlayerEngine* engine, int domain,
                                                 int32_t program, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    if (domain == kKXDomainMuxer || domain == kKXDomainDataOut) {
        KXPlayerProgramRecord* record = engine->FindProgram(program);
        // Without a program record there is no request to compare with, so the message is treated
        // as a report.
        if (record == nullptr) {
            return false;
        }
        KXPlayerPendingRequest& pending =
            domain == kKXDomainDataOut ? record->dataOutPending : record->muxerPending;
        if (!matches(pending, msg)) {
            return false;
        }
        // The slot is emptied before the handler runs, and on failure too. After a failure the
        // program's acknowledged flag stays 0, so the next pass of StepPostToPrograms finds the
        // slot free and posts the stop again.
        pending = KXPlayerPendingRequest();
        if (msg.param == 0) {
            OnProgramAck(engine, domain == kKXDomainDataOut, program, msg);
        }
        return true;
    }
    KXPlayerPendingRequest* pending = nullptr;
    if (domain == kKXDomainRead) {
        // The read thread can have two requests open at once, each in its own slot. The sequence
        // decides which of them this message answers, and only that slot is cleared.
        if (matches(engine->Pending(KXPlayerPendingSlot::Read), msg)) {
            pending = &engine->Pending(KXPlayerPendingSlot::Read);
        } else if (matches(engine->Pending(KXPlayerPendingSlot::ReadStreamSetup), msg)) {
            pending = &engine->Pending(KXPlayerPendingSlot::ReadStreamSetup);
        }
    } else if (domain == kKXDomainRenderDemux || domain == kKXDomainOutputDemux ||
               domain == kKXDomainRender || domain == kKXDomainTranscodeRender ||
               domain == kKXDomainEncoder) {
        KXPlayerPendingRequest& candidate = engine->Pending(slotOf(domain));
        if (matches(candidate, msg)) {
            pending = &candidate;
        }
    }
    if (pending == nullptr) {
        return false;
    }
    *pending = KXPlayerPendingRequest();
    if (msg.param != 0) {
        // A failed acknowledgement completes nothing; only the transcode render engine's failed
        // stop lets a chain go on, carrying its result as the reason.
        if (domain == kKXDomainTranscodeRender && msg.id == kStop &&
            data.current.type.load() == kStateChain) {
            // A negative value already recorded is kept, so a later result does not hide the first
            // error. With stopReason 2 and a result of -7 the reason becomes -7; with stopReason
            // -3 it stays -3.
            if (data.stopReason >= 0) {
                data.stopReason = msg.param;
            }
            if (data.stopDetail >= 0) {
                data.stopDetail = msg.param;
            }
            // 6 is what follows step 5 in kChainSteps, the same step a successful stop leads to in
            // OnTranscodeRenderAck. Without it the chain would stay at step 5 and post the stop
            // again on the next pass.
            data.current.step = 6;
        }
        return true;
    }
    switch (domain) {
        case kKXDomainRead:
            OnReadAck(engine, msg);
            break;
        case kKXDomainRenderDemux:
            OnRenderDemuxAck(engine, msg);
            break;
        case kKXDomainOutputDemux:
            OnOutputDemuxAck(engine, msg);
            break;
        case kKXDomainRender:
            OnRenderAck(engine, msg);
            break;
        case kKXDomainTranscodeRender:
            OnTranscodeRenderAck(engine, msg);
            break;
        default:
            OnEncoderAck(engine, msg);
            break;
    }
    return true;
}

// Turns the read thread's successful answers into done bits or steps. States that wait for a mask
// need the bit, while the start-at and speed states follow the step.
void KXPlayerEngineCommands::OnReadAck(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const int32_t state = current.type.load();
    switch (msg.id) {
        case 1:
        case 5:
        case 7:
        case 8:
        case 19:
        case 25:
            SetBits(engine, kKXWorkerRead);
            break;
        case 3:
            if (state == kStateStartAll) {
                SetBits(engine, kKXWorkerRead);
            } else if (state == kStateStartAt) {
                // The read thread answers with the position the render demultiplexer has to seek
                // to; StepStart uses it in step 1.
                data.pendingDemuxSeek = msg.value;
                // Message 3 is answered twice during one start: at step 0 for the start itself,
                // and at step 4 for the resume that StepStart posts. The step tells the two apart;
                // the second leads to 7, where the reply is sent.
                if (current.step == 0) {
                    current.step = 1;
                } else if (current.step == 4) {
                    current.step = 7;
                }
            } else if (state == kStateSpeed && current.step == 3) {
                current.step = 4;
            }
            break;
        case 4:
            // Reported before the bit is set, so the statistics go out before the stop can be
            // finished.
            if (engine->IsTimerActive(kKXTimerStatistics)) {
                engine->ReportStatistics();
            }
            SetBits(engine, kKXWorkerRead);
            break;
        case 6:
            SetBits(engine, kKXWorkerRead);
            if (state == kStateSpeed) {
                current.step = 1;
            }
            break;
        case 18: {
            SetBits(engine, kKXWorkerRead);
            uint32_t second = 0;
            const uint32_t first = firstPayloadU32(msg, &second);
            // Bits 4 and 2 of type say which slots the payload holds, the render slot first. Type
            // 6 with words 3 and 5 gives renderSlot 3 and outputSlot 5; type 2 with word 5 gives
            // outputSlot 5 alone; with neither bit the first word is the render slot. The failure
            // states send these slots back with kReleaseOutputs.
            if (msg.type & 4) {
                data.renderSlot = static_cast<int32_t>(first);
                if (msg.type & 2) {
                    data.outputSlot = static_cast<int32_t>(second);
                }
            } else if (msg.type & 2) {
                data.outputSlot = static_cast<int32_t>(first);
            } else {
                data.renderSlot = static_cast<int32_t>(first);
            }
            break;
        }
        default:
            break;
    }
}

// Moves three sequences on: the stop chain from 1 to 3, a speed change from 1 to 2 and a start
// from 1 to 2. The done bit is set in each case as well, for the states that wait for a mask.
void KXPlayerEngineCommands::OnRenderDemuxAck(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerCommandRecord& current = engine->Data().current;
    const int32_t state = current.type.load();
    switch (msg.id) {
        case 3:
            SetBits(engine, kKXWorkerRenderDemux);
            break;
        case 4:
            SetBits(engine, kKXWorkerRenderDemux);
            if (state == kStateChain) {
                current.step = 3;
            }
            break;
        case 6:
            SetBits(engine, kKXWorkerRenderDemux);
            if (state == kStateSpeed) {
                current.step = 2;
            }
            break;
        case 17:
            SetBits(engine, kKXWorkerRenderDemux);
            if (state == kStateStartAt) {
                current.step = 2;
            }
            break;
        default:
            break;
    }
}

void KXPlayerEngineCommands::OnOutputDemuxAck(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const int32_t state = current.type.load();
    switch (msg.id) {
        case 6:
        case 42:
            SetBits(engine, kKXWorkerOutputDemux);
            break;
        case 4:
            SetBits(engine, kKXWorkerOutputDemux);
            if (state == kStateChain) {
                // Output demultiplexer stopped: the chain goes on to the transcode render engine,
                // as kChainSteps says.
                current.step = 5;
            } else if (state == kStateStop && data.stopAwaitsOutputDemux != 0) {
                data.stopAwaitsOutputDemux = 0;
                // A copy, because type may be changed below and the stored message should stay as
                // it was.
                KXPlayerMsg stop = data.outputStagesStop;
                // The demultiplexer that fills the muxers' queues has drained; without a
                // transcode between them nothing else writes there, so every frame is finished.
                if (!WorkerExists(engine, W::TranscodeRender) &&
                    !WorkerExists(engine, W::Encoder)) {
                    stop.type = kKXMuxInputsEnded;
                }
                StopOutputStages(engine, data.outputStagesProgram, stop);
            }
            break;
        case 17:
            SetBits(engine, kKXWorkerOutputDemux);
            if (state == kStateStartAt) {
                // Caching is on only at normal speed, when numerator and denominator are equal:
                // 1/1 gives 1, 2/1 gives 0. StepStart makes the same call when there is no output
                // demultiplexer, so both must be kept alike.
                engine->GetReadThread().SetCaching(
                    data.speedNumerator == data.speedDenominator ? 1 : 0);
                current.step = 4;
            }
            break;
        default:
            break;
    }
}

void KXPlayerEngineCommands::OnRenderAck(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerCommandRecord& current = engine->Data().current;
    const int32_t state = current.type.load();
    switch (msg.id) {
        case 1:
        case 5:
        case 10:
            SetBits(engine, kKXWorkerRender);
            break;
        case 3:
            SetBits(engine, kKXWorkerRender);
            // The step check keeps an answer that belongs to an earlier phase from skipping the
            // rest of the speed change.
            if (state == kStateSpeed && current.step == 3) {
                current.step = 4;
            }
            break;
        case 4:
            SetBits(engine, kKXWorkerRender);
            if (state == kStateChain) {
                current.step = 4;
            }
            break;
        case 6:
            SetBits(engine, kKXWorkerRender);
            // Only the answer to the request of step 2 leads to step 3, where the read thread is
            // told to resume.
            if (state == kStateSpeed && current.step == 2) {
                current.step = 3;
            }
            break;
        case 17:
            SetBits(engine, kKXWorkerRender);
            if (state == kStateStartAt) {
                current.step = 3;
            }
            break;
        default:
            break;
    }
}

// Handles success only; a failed stop of this worker is dealt with in TakeAcknowledgement, which
// moves a chain to the same step 6.
void KXPlayerEngineCommands::OnTranscodeRenderAck(KXPlayerEngine* engine,
                                                  const KXPlayerMsg& msg) {
    KXPlayerCommandRecord& current = engine->Data().current;
    if (msg.id == 3) {
        SetBits(engine, kKXWorkerTranscodeRender);
    } else if (msg.id == kStop) {
        SetBits(engine, kKXWorkerTranscodeRender);
        if (current.type.load() == kStateChain) {
            current.step = 6;
        }
    }
}

void KXPlayerEngineCommands::OnEncoderAck(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerCommandRecord& current = engine->Data().current;
    const int32_t state = current.type.load();
    switch (msg.id) {
        case 3:
        case 22:
        case 23:
        case 28:
            SetBits(engine, kKXWorkerEncoder);
            break;
        case kStop:
            SetBits(engine, kKXWorkerEncoder);
            // In a chain and in a talk stop alike, step 2 comes next, the muxers. They are stopped
            // after the encoder because it fills their queues.
            if (state == kStateChain || state == kStateTalkStop) {
                current.step = 2;
            }
            break;
        default:
            break;
    }
}

// Collects the answers of single programs until the muxer or output stage as a whole is done. Only
// then is the stage's bit set and, for a stop, the step moved. Answers other than to start (3) and
// stop are ignored.
void KXPlayerEngineCommands::OnProgramAck(KXPlayerEngine* engine, bool dataOut, int32_t program,
                                          const KXPlayerMsg& msg) {
    if (msg.id != 3 && msg.id != kStop) {
        return;
    }
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    KXPlayerProgramRecord* record = engine->FindProgram(program);
    if (record == nullptr) {
        return;
    }
    (dataOut ? record->dataOutAcknowledged : record->muxerAcknowledged) = 1;
    // With one target, its own answer completes the stage. With target -1, every program that
    // holds such a worker must have answered: if programs 0 and 1 have a muxer and 2 has none, the
    // stage is complete once 0 and 1 have answered.
    bool complete = program == data.targetProgram;
    if (!complete && data.targetProgram == -1) {
        complete = true;
        for (const auto& entry : engine->Programs()) {
            const bool held = dataOut ? engine->GetWriteThread().HoldsDataOut(entry.first)
                                      : engine->GetWriteThread().HoldsMux(entry.first);
            const int32_t acknowledged =
                dataOut ? entry.second->dataOutAcknowledged : entry.second->muxerAcknowledged;
            if (held && !acknowledged) {
                complete = false;
                break;
            }
        }
    }
    const int32_t state = current.type.load();
    if (msg.id == kStop && dataOut) {
        // Taken from each output's stop answer, even before the stage is complete, so the last
        // answer counts. FinishStop sends it as the param of its reply.
        current.value = msg.type;
    }
    if (!complete) {
        return;
    }
    SetBits(engine, dataOut ? kKXWorkerDataOuts : kKXWorkerMuxers);
    if (msg.id != kStop) {
        return;
    }
    if (!dataOut) {
        // The muxers are done, so the outputs they feed come next, at step 7.
        if (state == kStateChain || state == kStateTalkStop) {
            current.step = 7;
        }
        return;
    }
    if (state == kStateChain) {
        current.step = 8;
        // A negative detail from an earlier report is kept as the first error; otherwise the last
        // output's result takes its place and ends up in the reply of FinishStopChain.
        if (data.stopDetail >= 0) {
            data.stopDetail = msg.type;
        }
    } else if (state == kStateTalkStop) {
        current.step = 8;
    }
}

// ---- Reports ----

void KXPlayerEngineCommands::OnReadReport(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerReadThread& read = engine->GetReadThread();
    switch (msg.id) {
        case kSourceReport:
            // While a command runs, the end or failure of the source is dropped: that command
            // decides how things end.
            if (data.current.type.load() != 0) {
                return;
            }
            if (msg.param == 1 || msg.param == 2) {
                // Value 1 makes StepStopChain tell the muxers and outputs that their inputs have
                // ended. Param 1 becomes reason 2, which FinishStopChain reports as result 1 when
                // no negative detail was recorded; param 2 passes its own code in type.
                EnterStopChain(engine, 1, msg.param == 1 ? 2 : msg.type, -1);
            } else if (msg.param == 3) {
                Reply(engine, headerOnly(kNotification, 27, data.restartProgram, 0));
            }
            return;
        case kStreamInfo: {
            if (m_setup == nullptr) {
                return;
            }
            // The render side and the output side are served separately, so one report can go to
            // both.
            if (engine->GetRenderEngine() != nullptr) {
                m_setup->OnStreamInfoRender(engine, msg);
            }
            const bool holdsOutput = engine->GetWriteThread().FindDataOut(-1) != nullptr;
            // The output side takes stream information straight from the read thread if the source
            // needs no demultiplexing, already has codec information or still has its format
            // pending. Otherwise it comes from the output demultiplexer through
            // OnOutputDemuxReport.
            if (holdsOutput && (data.sourcePreDemuxed || !read.SourceNeedsDemux() ||
                                read.SourceHasCodecInfo() || data.sourceFormatPending)) {
                m_setup->OnStreamInfoOutput(engine, msg);
            }
            return;
        }
        case kProgramList: {
            if (m_setup == nullptr) {
                return;
            }
            if (engine->GetRenderEngine() != nullptr) {
                m_setup->OnProgramsRender(engine, msg);
            }
            const bool holdsOutput = engine->GetWriteThread().FindDataOut(-1) != nullptr;
            // Narrower than the test for stream information: known codec information does not
            // replace the program list of a source that must still be demultiplexed.
            if (holdsOutput && (data.sourcePreDemuxed || !read.SourceNeedsDemux())) {
                m_setup->OnProgramsOutput(engine, msg);
            }
            return;
        }
        case kNotification:
            switch (msg.param) {
                case 11:
                    if (read.HasRenderDemux()) {
                        read.StopMarkerWait();
                        // A start command held back until this notification is now put on the
                        // command queue. The flag is cleared first, so a second notification does
                        // not queue it again.
                        if (data.deferredStart) {
                            data.deferredStart = 0;
                            engine->GetCommandQueue()->Put(&data.deferredStartMessage);
                        }
                    }
                    return;
                case 16: {
                    KXPlayerMsg copy = msg;
                    // Only the id changes; param, type, value and payload go to the render engine
                    // as they came. No reply goes out for this one, unlike case 20, which sends
                    // both.
                    copy.id = 0x040e004b;
                    engine->Queue(KXPlayerEngineQueue::RenderCommands)->Put(&copy);
                    return;
                }
                case 20: {
                    Reply(engine, msg);
                    KXPlayerMsg copy = msg;
                    copy.id = 0x040e004f;
                    engine->Queue(KXPlayerEngineQueue::RenderCommands)->Put(&copy);
                    return;
                }
                case 26:
                    engine->Queue(KXPlayerEngineQueue::TranscodeRenderCommands)->Put(&msg);
                    return;
                default:
                    Reply(engine, msg);
                    return;
            }
        case 30: {
            KXPlayerMsg copy = msg;
            // Given a fresh sequence number, because this message answers no command.
            copy.arg = static_cast<uint32_t>(KXPlayerNextSequence());
            Reply(engine, copy);
            return;
        }
        default:
            return;
    }
}

// Starts a stop chain when a demultiplexer reports the end (param 1) or failure (param 2) of its
// source. Reports during another command are ignored, as are other params.
void KXPlayerEngineCommands::StopAtSourceReport(KXPlayerEngine* engine, const KXPlayerMsg& msg,
                                                int32_t chainValue) {
    KXPlayerEngineData& data = engine->Data();
    if (data.current.type.load() == 0 && (msg.param == 1 || msg.param == 2)) {
        // The chain has no step for the read thread, so its stop is posted here, straight to the
        // queue, and the chain does not wait for an answer.
        engine->Queue(KXPlayerEngineQueue::ReadCommands)->Post(kStop, 0, 0, 0, 0);
        data.current.sequence = 0;
        StartStopChain(engine, chainValue, msg.param == 1 ? 2 : msg.type);
    }
}

void KXPlayerEngineCommands::OnRenderDemuxReport(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    // Stream information and program lists go to the setup object's render side;
    // OnOutputDemuxReport does the same for the output side. Without a setup object they are
    // dropped.
    switch (msg.id) {
        case kSourceReport:
            StopAtSourceReport(engine, msg, engine->Data().current.value);
            return;
        case kStreamInfo:
            if (m_setup != nullptr) {
                m_setup->OnStreamInfoRender(engine, msg);
            }
            return;
        case kProgramList:
            if (m_setup != nullptr) {
                m_setup->OnProgramsRender(engine, msg);
            }
            return;
        case kNotification:
            Reply(engine, msg);
            return;
        default:
            return;
    }
}

void KXPlayerEngineCommands::OnOutputDemuxReport(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    switch (msg.id) {
        case kSourceReport:
            StopAtSourceReport(engine, msg, 1);
            return;
        case kStreamInfo:
            if (m_setup != nullptr) {
                m_setup->OnStreamInfoOutput(engine, msg);
            }
            return;
        case kProgramList:
            if (m_setup != nullptr) {
                m_setup->OnProgramsOutput(engine, msg);
            }
            return;
        default:
            return;
    }
}

namespace {

// Stream information and program lists travel back towards the source: to the output-side
// demultiplexer, or to the read thread without one.
void forwardTowardsSource(KXPlayerEngine* engine, W demux, const KXPlayerMsg& msg) {
    // The check comes first because a worker that does not exist has nothing to receive the
    // message; the read thread is then the nearest stage on the way back.
    if (KXPlayerEngineCommands::WorkerExists(engine, demux)) {
        KXPlayerEngineCommands::NotifyWorker(engine, demux, msg);
    } else {
        KXPlayerEngineCommands::NotifyWorker(engine, W::Read, msg);
    }
}

}  // namespace

void KXPlayerEngineCommands::OnRenderReport(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    switch (msg.id) {
        case kSourceReport:
            // Only an idle engine enters the failure state. During a stop chain, for instance, the
            // report is ignored and the chain goes on.
            if (data.current.type.load() == 0) {
                EnterRenderFailure(engine, msg);
            }
            return;
        case kStreamInfo:
            forwardTowardsSource(engine, W::RenderDemux, msg);
            return;
        case kProgramList:
            if (m_setup != nullptr) {
                m_setup->OnProgramsRemoved(engine, msg);
            }
            return;
        case kNotification:
            break;
        default:
            return;
    }
    // The notification is passed on whatever its kind; the cases below only add what the engine
    // itself has to remember or do.
    Reply(engine, msg);
    uint32_t second = 0;
    const uint32_t first = firstPayloadU32(msg, &second);
    const int32_t program = static_cast<int32_t>(first);
    switch (msg.param) {
        case 1: {
            if (data.workMode != 2) {
                return;
            }
            KXPlayerMsg copy = msg;
            KXWByteBuffer in;
            KXPlayerMsgReadPayload(&copy, &in);
            // The first 8 bytes are the position, divided by 1000: 12999 becomes 12. The clock
            // below is therefore renewed only when the whole number changes, not with every
            // report.
            const int64_t seconds = static_cast<int64_t>(KXWByteBufferGetU64BE(&in) / 1000);
            // Zero does not overwrite the restart position, so a restart still goes back to the
            // last position that was above zero.
            if (seconds > 0) {
                data.restartPosition = seconds;
            }
            if (seconds != data.reportedPosition) {
                data.reportedPosition = seconds;
                data.positionChangeClock = KXWTime();
            }
            return;
        }
        case 4: {
            KXPlayerProgramRecord* record = engine->FindProgram(program);
            if (record != nullptr) {
                record->runState = 1;
            }
            return;
        }
        case 24:
            engine->GetReadThread().AddCacheMarker(program);
            return;
        case 29:
            // The flag is turned round: a second word of 1 passes 0, any other value passes 1.
            engine->GetReadThread().SetCacheFollowRender(program, second != 1 ? 1 : 0);
            return;
        default:
            return;
    }
}

void KXPlayerEngineCommands::OnTranscodeRenderReport(KXPlayerEngine* engine,
                                                     const KXPlayerMsg& msg) {
    switch (msg.id) {
        case kSourceReport:
            EnterOutputFailureFromTranscode(engine, msg);
            return;
        case kStreamInfo:
        case kProgramList:
            forwardTowardsSource(engine, W::OutputDemux, msg);
            return;
        default:
            return;
    }
}

void KXPlayerEngineCommands::OnEncoderReport(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    if (msg.id == kNotification) {
        Reply(engine, msg);
        return;
    }
    if (msg.id != kStreamInfo) {
        return;
    }
    for (const auto& entry : engine->Programs()) {
        KXPlayerProgramRecord* record = entry.second.get();
        // Programs without an output are skipped. The others get the stream information through
        // their muxer, or directly at the output when there is no muxer to take it.
        if (record->flags & kKXProgramHasOutput) {
            if (!SendToProgram(engine, false, record, msg)) {
                SendToProgram(engine, true, record, msg);
            }
        }
    }
}

void KXPlayerEngineCommands::OnMuxerReport(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    if (msg.id == kStreamInfo || msg.id == kProgramList) {
        forwardTowardsSource(engine, W::OutputDemux, msg);
    } else if (msg.id == kNotification) {
        Reply(engine, msg);
    }
}

void KXPlayerEngineCommands::OnDataOutReport(KXPlayerEngine* engine, int32_t program,
                                             const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    const int32_t state = data.current.type.load();
    switch (msg.id) {
        case kSourceReport:
            // The meaning depends on the running command. When idle it is a failure that takes
            // down the output side. During a talk stop the output has already ended, so the
            // sequence goes straight to its last step. In a chain only the result is noted, and
            // the step still waits for the stop's answer.
            if (state == 0) {
                EnterOutputFailureFromDataOut(engine, program, msg);
            } else if (state == kStateTalkStop) {
                data.current.step = 8;
            } else if (state == kStateChain && msg.param == 2 && data.stopDetail >= 0) {
                data.stopDetail = msg.type;
            }
            return;
        case kStreamInfo:
        case kProgramList:
            forwardTowardsSource(engine, W::OutputDemux, msg);
            return;
        case kNotification:
        case 30:
            Reply(engine, msg);
            return;
        case 22:
            NotifyWorker(engine, W::Encoder, msg);
            return;
        case 28:
            // The request takes the place of the current command, so it is accepted only when no
            // other runs. The asking program is kept in targetProgram, because StepCommand has to
            // return the encoder's answer to that program's queue.
            if (state != 0) {
                return;
            }
            data.current.Clear();
            data.current.type.store(kStateEncoderRequest);
            data.targetProgram = program;
            SendToWorker(engine, W::Encoder, msg, kKXWorkerEncoder);
            return;
        case kMediaInfoRequest:
            AnswerMediaInfo(engine, program, msg.param);
            return;
        case 35:
        case 36:
            // The first non-zero of param and type becomes the param of the reply, so a result in
            // either field gets through.
            Reply(engine, headerOnly(msg.id, msg.param != 0 ? msg.param : msg.type, 0, 0));
            return;
        default:
            return;
    }
}

void KXPlayerEngineCommands::AnswerMediaInfo(KXPlayerEngine* engine, int32_t program,
                                             int32_t session) {
    // The description is copied whole into the payload below; if the structure outgrew it, the
    // copy would run past the end, so the build fails instead.
    static_assert(sizeof(RTSPMEDIAINFO) <= kKXPlayerMsgPayloadMax,
                  "the media description travels as one payload");
    RTSPMEDIAINFO info;
    engine->GetTranscodeThread().GetMediaInfo(&info);
    int32_t length = 0;
    const bool audio = info.audioEncoding[0] != 0;
    // Video counts only with an encoding name and a first parameter set. The type of the answer
    // adds 1 for audio and 2 for video, so both together give 3.
    const bool video = info.videoEncoding[0] != 0 && info.GetParamSet(0, &length) != nullptr;
    KXPlayerMsg answer;
    // The session index goes back with the answer: the output hands it to that session.
    KXPlayerMsgInit(&answer, kMediaInfoRequest, 0xFFFFFFFFu, session,
                    (audio ? 1 : 0) + (video ? 2 : 0), 0);
    std::memcpy(answer.payload, &info, sizeof(info));
    answer.length = static_cast<int32_t>(sizeof(info));
    KXPlayerProgramRecord* record = engine->FindProgram(program);
    // If the program or its queue is gone by now, the answer is dropped.
    if (record != nullptr && record->dataOutCommands != nullptr) {
        record->dataOutCommands->Put(&answer);
    }
}

// ---- Failure states ----

void KXPlayerEngineCommands::EnterOutputFailureFromDataOut(KXPlayerEngine* engine,
                                                           int32_t program,
                                                           const KXPlayerMsg& report) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    // Clears the record first, so bits left in doneMask cannot count towards this stop.
    current.Clear();
    // The failed output is not sent a stop, so its bit is set in advance. FinishOutputFailure runs
    // only when all six bits of 0xf5 are there, and this one would otherwise stay missing.
    current.doneMask.store(kKXWorkerDataOuts);
    current.type.store(kStateOutputFailure);
    // Param 1 is recorded as 2, which FinishOutputFailure turns into result 1 without a detail;
    // otherwise the output's own code is kept.
    data.stopDetail = report.param == 1 ? 2 : report.type;
    data.targetProgram = -1;
    const KXPlayerMsg stop = headerOnly(kStop, 0, 0, 0);
    SendToWorker(engine, W::TranscodeRender, stop, kKXWorkerTranscodeRender);
    SendToWorker(engine, W::Encoder, stop, kKXWorkerEncoder);
    SendToWorker(engine, W::OutputDemux, stop, kKXWorkerOutputDemux);
    // Without a muxer for this program no answer will come, so the bit is set at once.
    if (!SendToProgram(engine, false, engine->FindProgram(program), stop)) {
        SetBits(engine, kKXWorkerMuxers);
    }
    // With a non-zero work mode the render side still needs the source, so the read thread only
    // gives up the output slot. In work mode 0 nothing else reads from it and it is stopped.
    if (data.workMode != 0) {
        SendToWorker(engine, W::Read, headerOnly(kReleaseOutputs, data.outputSlot, 0, 0),
                     kKXWorkerRead);
    } else {
        SendToWorker(engine, W::Read, stop, kKXWorkerRead);
    }
}

void KXPlayerEngineCommands::EnterOutputFailureFromTranscode(KXPlayerEngine* engine,
                                                             const KXPlayerMsg& report) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    current.Clear();
    // Here the transcode render engine is the one that failed: its bit is set in advance and the
    // other output stages are told to stop.
    current.doneMask.store(kKXWorkerTranscodeRender);
    current.value = report.param;
    current.type.store(kStateOutputFailure);
    data.stopDetail = report.param;
    data.targetProgram = -1;
    const KXPlayerMsg stop = headerOnly(kStop, 0, 0, 0);
    if (data.workMode != 0) {
        SendToWorker(engine, W::Read, headerOnly(kReleaseOutputs, data.outputSlot, 0, 0),
                     kKXWorkerRead);
    } else {
        SendToWorker(engine, W::Read, stop, kKXWorkerRead);
    }
    SendToWorker(engine, W::Encoder, stop, kKXWorkerEncoder);
    SendToWorker(engine, W::OutputDemux, stop, kKXWorkerOutputDemux);
    // The report names no program. In composition mode program 0 is taken, otherwise the first
    // one.
    KXPlayerProgramRecord* first =
        data.compositionMode ? engine->GetProgram(0) : engine->FirstProgram();
    // Both the muxer and the output of the program must stop here. Whichever is missing has its
    // bit set, or the mask would not reach 0xf5.
    if (!SendToProgram(engine, false, first, stop)) {
        SetBits(engine, kKXWorkerMuxers);
    }
    if (!SendToProgram(engine, true, first, stop)) {
        SetBits(engine, kKXWorkerDataOuts);
    }
}

void KXPlayerEngineCommands::EnterRenderFailure(KXPlayerEngine* engine,
                                                const KXPlayerMsg& report) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    // The mask starts empty; StepCommand finishes this state when the two bits for the render
    // demultiplexer and the read thread make 0x03.
    current.Clear();
    current.value = report.param;
    current.type.store(kStateRenderFailure);
    data.stopReason = report.param;
    const KXPlayerMsg stop = headerOnly(kStop, 0, 0, 0);
    SendToWorker(engine, W::RenderDemux, stop, kKXWorkerRenderDemux);
    // A missing read thread will not answer, so its bit is set directly.
    if (!WorkerExists(engine, W::Read)) {
        SetBits(engine, kKXWorkerRead);
        return;
    }
    // If outputs are running, they still live on the read thread, so only the render slot is
    // released. Without outputs the thread is stopped altogether.
    if (data.outputsStarted) {
        SendToWorker(engine, W::Read, headerOnly(kReleaseOutputs, data.renderSlot, 0, 0),
                     kKXWorkerRead);
    } else {
        SendToWorker(engine, W::Read, stop, kKXWorkerRead);
    }
}

// ---- Steps ----

bool KXPlayerEngineCommands::StepPost(KXPlayerEngine* engine, Worker worker,
                                      const KXPlayerMsg& msg) {
    // False tells the caller to skip this step, since no answer would ever come.
    if (!WorkerExists(engine, worker)) {
        return false;
    }
    KXPlayerPendingSlot slot = slotOf(kKXDomainEncoder);
    switch (worker) {
        case W::Read:
            slot = KXPlayerPendingSlot::Read;
            break;
        case W::RenderDemux:
            slot = KXPlayerPendingSlot::RenderDemux;
            break;
        case W::OutputDemux:
            slot = KXPlayerPendingSlot::OutputDemux;
            break;
        case W::Render:
            slot = KXPlayerPendingSlot::RenderEngine;
            break;
        case W::TranscodeRender:
            slot = KXPlayerPendingSlot::TranscodeRender;
            break;
        case W::Encoder:
            break;
    }
    // The stepping code can run many times while one answer is awaited, and this test keeps it
    // from posting twice. It relies on SendToWorker filling the slot. After a failed answer the
    // slot is empty and the message is sent again.
    if (static_cast<uint32_t>(engine->Pending(slot).type) != msg.id) {
        // No done bit is passed: these sequences advance by step, which the acknowledgement
        // handlers move.
        SendToWorker(engine, worker, msg, 0);
    }
    return true;
}

// Tells the muxers or outputs of one program, or of all with target -1, and returns how many still
// owe an answer. Zero means the step is over, either because they have answered or because no such
// worker is held.
int KXPlayerEngineCommands::StepPostToPrograms(KXPlayerEngine* engine, bool dataOuts,
                                               int32_t target, const KXPlayerMsg& msg) {
    int waiting = 0;
    for (const auto& entry : engine->Programs()) {
        if (target != -1 && entry.first != target) {
            continue;
        }
        KXPlayerProgramRecord* record = entry.second.get();
        const bool held = dataOuts ? engine->GetWriteThread().HoldsDataOut(entry.first)
                                   : engine->GetWriteThread().HoldsMux(entry.first);
        KXPlayerMsgQueue* queue =
            dataOuts ? record->dataOutCommands.get() : record->muxerCommands.get();
        if (!held || queue == nullptr) {
            continue;
        }
        const int32_t acknowledged =
            dataOuts ? record->dataOutAcknowledged : record->muxerAcknowledged;
        // A program that has answered has an empty pending slot again; without this check it would
        // be sent the message a second time.
        if (acknowledged) {
            continue;
        }
        const KXPlayerPendingRequest& pending =
            dataOuts ? record->dataOutPending : record->muxerPending;
        // Each receives the stop once.
        if (static_cast<uint32_t>(pending.type) != msg.id) {
            SendToProgram(engine, dataOuts, record, msg);
        }
        ++waiting;
    }
    return waiting;
}

// Advances the current command as far as the answers so far allow. A step that is skipped sets
// moreWork to 1, which asks the caller to step again without waiting for a message; it is not
// cleared here.
void KXPlayerEngineCommands::StepCommand(KXPlayerEngine* engine, int* moreWork) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const int32_t state = current.type.load();
    const int32_t mask = current.doneMask.load();
    switch (state) {
        case 0:
            return;
        case kStateOpen:
            // One of the three bits is enough, unlike the states below that need a complete mask.
            if (mask & (kKXWorkerRead | kKXWorkerRender | kKXWorkerEncoder)) {
                // Read before EndCommand clears the record.
                const bool resume = current.first == 1;
                KXPlayerMsg reply = headerOnly(1, 0, current.flags, current.value);
                reply.arg = static_cast<uint32_t>(current.sequence);
                Reply(engine, reply);
                EndCommand(engine);
                if (resume) {
                    ResumeDeferredChain(engine, false);
                }
            }
            return;
        case kStateStartAll:
            // All eight bits are needed, so the bits of workers that take no part must also be
            // set, or the reply never goes out.
            if (mask == 0xff) {
                KXPlayerMsg reply = headerOnly(3, 0, current.flags, 0);
                reply.arg = static_cast<uint32_t>(current.sequence);
                // The payload has the same 20 bytes as in StepStart: two 8-byte positions, here
                // both -1, and the 4-byte value.
                KXWByteBuffer out;
                KXPlayerMsgBeginPayload(&reply, &out);
                KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &out);
                KXWByteBufferPutU64BE(static_cast<uint64_t>(-1), &out);
                KXWByteBufferPutU32BE(static_cast<uint32_t>(current.value), &out);
                KXPlayerMsgEndPayload(&reply, &out);
                Reply(engine, reply);
                EndCommand(engine);
                ResumeDeferredChain(engine, true);
            }
            return;
        case kStateStartAt:
            StepStart(engine, moreWork);
            return;
        case kStateStop:
            if (mask == 0xff) {
                FinishStop(engine);
            }
            return;
        case kStateClose:
            // A late acknowledgement of an earlier command may have added bits: the three that
            // take part decide.
            if ((mask & 0x0b) == 0x0b) {
                KXPlayerMsg reply = headerOnly(5, 0, current.value, 0);
                reply.arg = static_cast<uint32_t>(current.sequence);
                Reply(engine, reply);
                EndCommand(engine);
                // A close taken during a stop chain set the chain aside: it goes on now.
                ResumeDeferredChain(engine, true);
            }
            return;
        case kStateChain:
            StepStopChain(engine, moreWork);
            return;
        case kStateOutputFailure:
            // Six bits: read thread, output demultiplexer, transcode render engine, encoder,
            // muxers and outputs, those that the two output failure functions stop or mark in
            // advance. The render side is not among them and keeps running.
            if (mask == 0xf5) {
                FinishOutputFailure(engine);
            }
            return;
        case kStateRenderFailure:
            if (mask == 0x03) {
                KXPlayerMsg reply = headerOnly(kSourceReport, current.value, 4, 0);
                reply.arg = static_cast<uint32_t>(current.sequence);
                Reply(engine, reply);
                EndCommand(engine);
                ResetPrograms(engine);
            }
            return;
        case kStateSpeed:
            StepSpeed(engine, moreWork);
            return;
        case kStateTalkStop:
            StepTalkStop(engine, moreWork);
            return;
        case kStateEncoderRequest:
            if (mask & kKXWorkerEncoder) {
                // Looked up again by number, since the program may have gone while the encoder was
                // working; the command ends either way.
                KXPlayerProgramRecord* record = engine->FindProgram(data.targetProgram);
                if (record != nullptr && record->dataOutCommands != nullptr) {
                    KXPlayerMsg answer = headerOnly(28, 0, 0, 0);
                    answer.arg = 0xFFFFFFFFu;
                    record->dataOutCommands->Put(&answer);
                }
                EndCommand(engine);
            }
            return;
        default:
            break;
    }
    for (const SingleBitState& entry : kSingleBitStates) {
        if (entry.state == state) {
            if (mask & entry.bit) {
                KXPlayerMsg reply = headerOnly(entry.replyType, 0, 0, 0);
                reply.arg = static_cast<uint32_t>(current.sequence);
                Reply(engine, reply);
                EndCommand(engine);
            }
            return;
        }
    }
}

// Starts at a position, one worker after another: read thread, render demultiplexer, render
// engine, output demultiplexer, then the read thread again, which resumes. Step 7 sends the reply.
void KXPlayerEngineCommands::StepStart(KXPlayerEngine* engine, int* moreWork) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    switch (current.step) {
        case 0:
            // Nothing is posted here: the read thread's answer to message 3 moves the step to 1
            // and brings the seek position along. Only a missing read thread is skipped.
            if (!WorkerExists(engine, W::Read)) {
                current.step = 1;
                *moreWork = 1;
            }
            return;
        case 1: {
            if (!WorkerExists(engine, W::RenderDemux)) {
                current.step = 2;
                *moreWork = 1;
                return;
            }
            // This step does not use StepPost because the seek position is used up when sent. A
            // second pass during the wait would find -1 and seek to 0.
            if (engine->Pending(KXPlayerPendingSlot::RenderDemux).type == 17) {
                return;
            }
            // -1 means that no position was given, and the demultiplexer starts from 0.
            const int64_t seek = data.pendingDemuxSeek == -1 ? 0 : data.pendingDemuxSeek;
            data.pendingDemuxSeek = -1;
            SendToWorker(engine, W::RenderDemux, headerOnly(17, 1, 0, seek), 0);
            if (data.segmentMode) {
                engine->AddTimer(kKXTimerMarkerWait, kKXTimerOneShot, 6000);
            }
            return;
        }
        case 2:
            // In work mode 0 the render engine is skipped; the test comes first, so nothing is
            // posted to it.
            if (data.workMode == 0 || !StepPost(engine, W::Render, headerOnly(17, 1, 0, 0))) {
                current.step = 3;
                *moreWork = 1;
            }
            return;
        case 3:
            if (!StepPost(engine, W::OutputDemux, headerOnly(17, 1, 0, -1))) {
                engine->GetReadThread().SetCaching(
                    data.speedNumerator == data.speedDenominator ? 1 : 0);
                current.step = 4;
                *moreWork = 1;
            }
            return;
        case 4:
            if (!StepPost(engine, W::Read, resumeCommand(-1))) {
                current.step = 7;
                *moreWork = 1;
            }
            return;
        case 7: {
            KXPlayerMsg reply = headerOnly(3, 0, current.flags, 0);
            reply.arg = static_cast<uint32_t>(current.sequence);
            KXWByteBuffer out;
            KXPlayerMsgBeginPayload(&reply, &out);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(current.first), &out);
            KXWByteBufferPutU64BE(static_cast<uint64_t>(current.second), &out);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(current.value), &out);
            KXPlayerMsgEndPayload(&reply, &out);
            Reply(engine, reply);
            EndCommand(engine);
            return;
        }
        default:
            return;
    }
}

// Changes speed in order: the read thread gets the new fraction, the render demultiplexer its
// message, the render engine the fraction, and last the read thread resumes from the restart
// position. Each answer moves the step by one.
void KXPlayerEngineCommands::StepSpeed(KXPlayerEngine* engine, int* moreWork) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const int32_t numerator = data.speedNumerator;
    const int32_t denominator = data.speedDenominator;
    switch (current.step) {
        case 0:
            if (!StepPost(engine, W::Read, headerOnly(6, numerator, denominator, -1))) {
                current.step = 1;
                *moreWork = 1;
            }
            return;
        case 1:
            if (!StepPost(engine, W::RenderDemux, headerOnly(6, 0, 0, 0))) {
                current.step = 2;
                *moreWork = 1;
            }
            return;
        case 2:
            if (data.workMode == 0 ||
                !StepPost(engine, W::Render, headerOnly(6, numerator, denominator, 0))) {
                current.step = 3;
                *moreWork = 1;
            }
            return;
        case 3:
            if (!StepPost(engine, W::Read, resumeCommand(data.restartPosition))) {
                current.step = 4;
                *moreWork = 1;
            }
            return;
        case 4: {
            KXPlayerMsg reply = headerOnly(6, 0, 0, 0);
            reply.arg = static_cast<uint32_t>(current.sequence);
            Reply(engine, reply);
            EndCommand(engine);
            return;
        }
        default:
            return;
    }
}

// Stops one stage at a time, from the source side to the outputs, so that a stage is told only
// after those feeding it have finished. A present worker keeps the step until its answer moves it;
// an absent one is passed over at once.
void KXPlayerEngineCommands::StepStopChain(KXPlayerEngine* engine, int* moreWork) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const KXPlayerMsg stop = headerOnly(kStop, current.value, 0, 0);
    // The muxers and outputs are told last, once every stage that fills their queues has
    // answered its stop: a draining chain lets them write every queued frame, the newest too.
    const KXPlayerMsg outputStop =
        headerOnly(kStop, current.value, current.value != 0 ? kKXMuxInputsEnded : 0, 0);
    bool present = false;
    switch (current.step) {
        case 1:
            present = StepPost(engine, W::RenderDemux, stop);
            break;
        case 3:
            // The work mode is tested before StepPost, so in other modes no stop reaches the
            // render engine and the step is skipped.
            present = (data.workMode == 1 || data.workMode == 2) &&
                      StepPost(engine, W::Render, stop);
            break;
        case 4:
            present = StepPost(engine, W::OutputDemux, stop);
            break;
        case 5:
            present = StepPost(engine, W::TranscodeRender, stop);
            break;
        case 6:
            present = StepPost(engine, W::Encoder, stop);
            break;
        case 2:
            present = StepPostToPrograms(engine, false, -1, outputStop) > 0;
            break;
        case 7:
            present = StepPostToPrograms(engine, true, -1, outputStop) > 0;
            break;
        case 8:
            FinishStopChain(engine);
            return;
        default:
            return;
    }
    if (!present) {
        current.step = nextChainStep(current.step);
        *moreWork = 1;
    }
}

// Stops the output side of the target program only: encoder, muxer, output, then the reply. It
// uses the step numbers of the chain, which lets OnEncoderAck and OnProgramAck serve both.
void KXPlayerEngineCommands::StepTalkStop(KXPlayerEngine* engine, int* moreWork) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const KXPlayerMsg stop = headerOnly(kStop, 1, 0, 0);
    switch (current.step) {
        case 2:
            if (StepPostToPrograms(engine, false, data.targetProgram, stop) == 0) {
                current.step = 7;
                *moreWork = 1;
            }
            return;
        case 7:
            if (StepPostToPrograms(engine, true, data.targetProgram, stop) == 0) {
                current.step = 8;
                *moreWork = 1;
            }
            return;
        case 8: {
            // Kept aside, because the outputs are closed only after the command has ended.
            const int32_t target = data.targetProgram;
            KXPlayerMsg reply = headerOnly(kStop, 0, current.flags, 0);
            reply.arg = static_cast<uint32_t>(current.sequence);
            Reply(engine, reply);
            EndCommand(engine);
            CloseOutputs(engine, target);
            ResetPrograms(engine);
            return;
        }
        default:
            return;  // step 0 waits for the encoder
    }
}

void KXPlayerEngineCommands::FinishStopChain(KXPlayerEngine* engine) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    const bool outputsStarted = data.outputsStarted != 0;
    // Tells the receiver what was stopped: 1 always, 2 with outputs started, 4 in work modes 1 and
    // 2. With outputs and work mode 2 this gives 7.
    int32_t parts = 1;
    parts |= outputsStarted ? 2 : 0;
    parts |= (data.workMode == 1 || data.workMode == 2) ? 4 : 0;
    const int32_t reason = data.stopReason;
    const int32_t detail = data.stopDetail;
    // Result 1 needs reason 2 and no negative detail; anything else is 2. A reason of 2 with
    // detail 0 gives 1 and no code in the payload, while reason -5 with detail 0 and outputs
    // started gives 2 and the words -5 and 0.
    KXPlayerMsg reply = headerOnly(kSourceReport, reason == 2 && detail >= 0 ? 1 : 2, parts, 0);
    reply.arg = static_cast<uint32_t>(current.sequence);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&reply, &out);
    if (reason == 2) {
        if (detail < 0) {
            KXWByteBufferPutU32BE(static_cast<uint32_t>(detail), &out);
        }
    } else {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(reason), &out);
        if (outputsStarted) {
            KXWByteBufferPutU32BE(static_cast<uint32_t>(detail), &out);
        }
    }
    KXPlayerMsgEndPayload(&reply, &out);
    // The URL is read before CloseOutputs runs further down, while the output is still held.
    KXPlayerDataOut* output = outputsStarted ? engine->GetWriteThread().FindDataOut(-1) : nullptr;
    if (output != nullptr) {
        const char* url = output->GetURL();
        const std::string text = url != nullptr ? url : "";
        // The URL's zero is written but not counted; a URL that does not fit is cut.
        const int32_t room = kKXPlayerMsgPayloadMax - reply.length - 1;
        const int32_t length =
            static_cast<int32_t>(text.size()) < room ? static_cast<int32_t>(text.size()) : room;
        // Room is negative only if the codes have already filled the payload; then no URL and no
        // zero are written.
        if (length >= 0) {
            std::memcpy(reply.payload + reply.length, text.data(), static_cast<size_t>(length));
            reply.payload[reply.length + length] = 0;
            reply.length += length;
        }
    }
    Reply(engine, reply);
    EndCommand(engine);
    // Reset for the next chain, which does not do it at its start: a negative detail left here
    // would be kept as its first error.
    data.stopDetail = 0;
    CloseOutputs(engine, -1);
    ResetPrograms(engine);
}

void KXPlayerEngineCommands::FinishStop(KXPlayerEngine* engine) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    // These are copied because EndCommand clears the record before they are used.
    const int32_t flags = current.flags;
    const int32_t value = current.value;
    const int32_t sequence = current.sequence;
    const int32_t target = data.targetProgram;
    EndCommand(engine);
    // Bits 2 and 4 of flags ask for the outputs to be closed and the programs to be reset; with 6
    // both happen, in this order.
    if (flags & 2) {
        CloseOutputs(engine, target);
    }
    if (flags & 4) {
        ResetPrograms(engine);
    }
    // A stop that is part of a restart sends no stop reply. Notification 22 at the end takes its
    // place, once the new start has been posted.
    if (!data.restartPending) {
        KXPlayerMsg reply = headerOnly(kStop, value, flags, target);
        reply.arg = static_cast<uint32_t>(sequence);
        Reply(engine, reply);
        return;
    }
    data.restartPending = 0;
    // Must come before the messages below, which would otherwise be thrown away with the old
    // contents of the queues.
    engine->ClearQueues();
    KXPlayerMsg speed =
        headerOnly(32, data.speedNumerator, data.speedDenominator, static_cast<int64_t>(-1));
    speed.arg = static_cast<uint32_t>(KXPlayerNextSequence());
    engine->Queue(KXPlayerEngineQueue::RenderCommands)->Put(&speed);
    engine->PostProgramCommand(4, data.restartPosition, -1, data.restartProgram,
                               data.speedNumerator, data.speedDenominator, data.keepCaches,
                               nullptr, 0);
    Reply(engine, headerOnly(kNotification, 22, data.restartProgram, 0));
}

void KXPlayerEngineCommands::FinishOutputFailure(KXPlayerEngine* engine) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerCommandRecord& current = data.current;
    int32_t parts = 0;
    if (engine->GetTranscodeThread().GetEncoder() != nullptr) {
        parts = 0x80;
    } else if (engine->GetRenderEngine() == nullptr) {
        parts = 1;
    }
    // Taken before 2 is added, so it tells whether there is an encoder or no render engine. In
    // those cases the detail is sent first, even when it is 2.
    const bool detailFirst = parts != 0;
    parts |= 2;
    const int32_t detail = data.stopDetail;
    KXPlayerMsg reply = headerOnly(kSourceReport, detail == 2 ? 1 : 2, parts, 0);
    reply.arg = static_cast<uint32_t>(current.sequence);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&reply, &out);
    if (detailFirst) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(detail), &out);
    }
    // The detail can therefore stand twice: with an encoder and detail -5 the type is 0x82 and the
    // payload holds -5 two times. With a render engine, no encoder and detail 2, the type is 2 and
    // the payload is empty.
    if (detail != 2) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(detail), &out);
    }
    KXPlayerMsgEndPayload(&reply, &out);
    const int32_t target = data.targetProgram;
    Reply(engine, reply);
    EndCommand(engine);
    // Cleared so that a later chain does not take over this failure's code.
    data.stopDetail = 0;
    CloseOutputs(engine, target);
}
