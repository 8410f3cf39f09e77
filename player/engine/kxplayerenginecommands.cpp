/*
 * Turns messages from the engine's command queue into requests to the workers. HandleCommand looks
 * the type up in a table; a handler decodes the payload, usually opens a command record with
 * BeginCommand, and sends renumbered copies to worker queues. SendToWorker notes what is
 * outstanding, while a worker that is absent or takes no part gets its bit set in the record's
 * doneMask. BeginCommand clears that mask, so it must run before bits are set or requests sent.
 * One record is current at a time; a running chain is set aside in `deferred` or turned into a
 * restart. Opening and closing outputs is left to the output set-up object, which may be null.
 */
#include "player/engine/kxplayerenginecommands.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/io/kxplayerdataout.h"
#include "player/io/kxplayerdatasource.h"
#include "player/io/kxplayersourcereader.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
// How a program of -1 looks in an unsigned payload field.
constexpr uint32_t kAllPrograms = 0xFFFFFFFFu;

using W = KXPlayerEngineCommands::Worker;

// Command flags.
constexpr int32_t kOpenInput = 1;
// Must keep the values used by the posting methods.
constexpr int32_t kOpenOutput = 2;
constexpr int32_t kOpenSnapshot = 4;
// Parts of the player a start or stop addresses, combined in param: 6 is outputs and render
// together.
constexpr int32_t kPartInput = 1;
constexpr int32_t kPartOutputs = 2;
constexpr int32_t kPartRender = 4;
constexpr int32_t kPartTalkOutput = 0x80;

// The end-table block of command 21, allocated by the poster with the C library's allocator.
struct EndTableBlock {
    // The block has room for the full table whatever the count in the command, so the ends start
    // at the same offset each time. A key is the program number plus one, see markEndEntries.
    int32_t keys[kKXPlayerEndTableSize];
    int64_t ends[kKXPlayerEndTableSize];
};

// States a command enters (the reply type is the command's own).
constexpr int32_t kStateOpen = 1;
constexpr int32_t kStateStartAll = 2;
constexpr int32_t kStateStartAt = 3;
constexpr int32_t kStateStop = 4;
constexpr int32_t kStateClose = 5;
// A chain in progress owns the current record. Open, close and a start without a position move it
// to `deferred` first; a start at a position and a speed change ask for a restart instead.
constexpr int32_t kStateChain = 6;
constexpr int32_t kStateSpeed = 10;
constexpr int32_t kStateCredentials = 11;
constexpr int32_t kStateDataSource = 12;
constexpr int32_t kStateDataOut = 13;
constexpr int32_t kStateRenderRequest = 15;
constexpr int32_t kStateSegmentDone = 16;
constexpr int32_t kStateEncoderPointers = 17;
constexpr int32_t kStateEncoderQueues = 18;
constexpr int32_t kStateTalkStop = 19;

int32_t toProgram(uint32_t field) {
    return field == kAllPrograms ? -1 : static_cast<int32_t>(field);
}

// The zero-terminated text that starts at `offset` of the payload, read within its length.
std::string payloadText(const KXPlayerMsg& msg, int32_t offset, int32_t* next) {
    // The length comes from the message, so it is clamped: a negative one gives an empty text and
    // a too large one ends with the payload array.
    const int32_t length = msg.length < 0 ? 0 : std::min(msg.length, kKXPlayerMsgPayloadMax);
    std::string text;
    int32_t at = offset;
    while (at < length && msg.payload[at] != 0) {
        text.push_back(static_cast<char>(msg.payload[at]));
        ++at;
    }
    // `next` is the first byte behind the zero, or the length when the text has none. For "ab" at
    // offset 0 of a 7-byte payload it is 3.
    if (next != nullptr) {
        *next = at < length ? at + 1 : length;
    }
    return text;
}

// Reads the first eight payload bytes as an address. The reading runs on a copy, so the const
// message is left as it was.
uint64_t payloadAddress(const KXPlayerMsg& msg) {
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    return KXWByteBufferGetU64BE(&in);
}

// Sets the render mode of one program, or of all with kAllPrograms. It goes out as a notice, so
// nothing waits for an answer. The handlers here send 1 for a program being started, 3 for one
// that rests while the input goes on or another starts, and 2 when the input closes too.
void postRenderMode(KXPlayerEngine* engine, uint32_t program, uint32_t mode) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 27, 0, 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU32BE(program, &out);
    KXWByteBufferPutU32BE(mode, &out);
    KXPlayerMsgEndPayload(&msg, &out);
    KXPlayerEngineCommands::NotifyWorker(engine, W::Render, msg);
}

// The start command with its program field rewritten.
KXPlayerMsg withProgram(const KXPlayerMsg& command, int32_t program) {
    // The program field follows the two 64-bit positions, hence bytes 16 to 19, high byte first:
    // program 258 becomes 0, 0, 1, 2. A payload too short to hold the field is copied unchanged.
    KXPlayerMsg copy = command;
    if (copy.length >= 20) {
        const uint32_t field = static_cast<uint32_t>(program);
        copy.payload[16] = static_cast<uint8_t>(field >> 24);
        copy.payload[17] = static_cast<uint8_t>(field >> 16);
        copy.payload[18] = static_cast<uint8_t>(field >> 8);
        copy.payload[19] = static_cast<uint8_t>(field);
    }
    return copy;
}

}  // namespace

// The catalogue: what HandleCommand runs for each type. Types missing here (11, 13, 15-20, 26,
// 29-32, 35, 36 and any other) are taken and dropped.
const KXPlayerEngineCommands::CatalogueEntry KXPlayerEngineCommands::s_catalogue[] = {
    {1, &KXPlayerEngineCommands::OpenCommand},
    {2, &KXPlayerEngineCommands::WorkModeCommand},
    {3, &KXPlayerEngineCommands::StartCommand},
    {4, &KXPlayerEngineCommands::StopCommand},
    {5, &KXPlayerEngineCommands::CloseProgramCommand},
    {6, &KXPlayerEngineCommands::SpeedCommand},
    {7, &KXPlayerEngineCommands::CredentialsCommand},
    {8, &KXPlayerEngineCommands::DataSourceCommand},
    {9, &KXPlayerEngineCommands::DataOutCommand},
    {10, &KXPlayerEngineCommands::RenderRequestCommand},
    {12, &KXPlayerEngineCommands::QueryProgramCommand},
    {14, &KXPlayerEngineCommands::OutputFormatCommand},
    {21, &KXPlayerEngineCommands::EndTableCommand},
    {22, &KXPlayerEngineCommands::EncoderCommand},
    {23, &KXPlayerEngineCommands::EncoderCommand},
    {24, &KXPlayerEngineCommands::SegmentCommand},
    {25, &KXPlayerEngineCommands::SegmentDoneCommand},
    {27, &KXPlayerEngineCommands::RenderModeCommand},
    {28, &KXPlayerEngineCommands::EncoderRequestCommand},
    {33, &KXPlayerEngineCommands::LoopCommand},
    {34, &KXPlayerEngineCommands::DisplayCommand},
    {37, &KXPlayerEngineCommands::DisplayCommand},
    {38, &KXPlayerEngineCommands::DisplayCommand},
    {39, &KXPlayerEngineCommands::AudioSelectorCommand},
    {0, nullptr},
};

// The count leaves out the closing entry of type 0. That entry ends every walk of the table, so 0
// cannot serve as a command type.
const KXPlayerEngineCommands::CatalogueEntry* KXPlayerEngineCommands::Catalogue(int* count) {
    int n = 0;
    while (s_catalogue[n].type != 0) {
        ++n;
    }
    *count = n;
    return s_catalogue;
}

// Takes ownership of the set-up. With a null one, opening an output or adding a data output fails
// and the forwarding methods at the end do nothing.
KXPlayerEngineCommands::KXPlayerEngineCommands(std::unique_ptr<KXPlayerOutputSetup> setup)
    : m_setup(std::move(setup)) {}

KXPlayerEngineCommands::~KXPlayerEngineCommands() = default;

// ---- Helpers ----

bool KXPlayerEngineCommands::WorkerExists(KXPlayerEngine* engine, Worker worker) {
    // A worker counts as existing once its object is there. The queues do not tell, as WorkerQueue
    // hands one out either way.
    switch (worker) {
        case Worker::Read:
            return engine->GetReadThread().HasSourceReader() != 0;
        case Worker::RenderDemux:
            return engine->GetReadThread().HasRenderDemux() != 0;
        case Worker::OutputDemux:
            return engine->GetReadThread().HasOutputDemux() != 0;
        case Worker::Render:
            return engine->GetRenderEngine() != nullptr;
        case Worker::TranscodeRender:
            return engine->GetTranscodeThread().GetRenderEngine() != nullptr;
        case Worker::Encoder:
            return engine->GetTranscodeThread().GetEncoder() != nullptr;
    }
    return false;
}

// Does not look whether anybody reads the queue; callers check WorkerExists first so that messages
// do not pile up unread.
KXPlayerMsgQueue* KXPlayerEngineCommands::WorkerQueue(KXPlayerEngine* engine, Worker worker) {
    switch (worker) {
        case Worker::Read:
            return engine->Queue(KXPlayerEngineQueue::ReadCommands);
        case Worker::RenderDemux:
            return engine->Queue(KXPlayerEngineQueue::RenderDemuxCommands);
        case Worker::OutputDemux:
            return engine->Queue(KXPlayerEngineQueue::OutputDemuxCommands);
        case Worker::Render:
            return engine->Queue(KXPlayerEngineQueue::RenderCommands);
        case Worker::TranscodeRender:
            return engine->Queue(KXPlayerEngineQueue::TranscodeRenderCommands);
        case Worker::Encoder:
            return engine->Queue(KXPlayerEngineQueue::EncoderCommands);
    }
    return nullptr;
}

namespace {

// There is one slot per worker, so a newer request replaces the note of the one before. Type 18 to
// the reader has a slot of its own and can be outstanding beside another read request.
KXPlayerPendingSlot pendingSlot(W worker, uint32_t type) {
    switch (worker) {
        case W::Read:
            return type == 18 ? KXPlayerPendingSlot::ReadStreamSetup : KXPlayerPendingSlot::Read;
        case W::RenderDemux:
            return KXPlayerPendingSlot::RenderDemux;
        case W::OutputDemux:
            return KXPlayerPendingSlot::OutputDemux;
        case W::Render:
            return KXPlayerPendingSlot::RenderEngine;
        case W::TranscodeRender:
            return KXPlayerPendingSlot::TranscodeRender;
        case W::Encoder:
            return KXPlayerPendingSlot::Encoder;
    }
    return KXPlayerPendingSlot::Read;
}

}  // namespace

// Sends a request whose answer is expected. Without the worker, its bit is set at once so the
// command does not wait for it, and false is returned. Callers that have no bit to settle pass 0,
// which leaves the mask alone.
bool KXPlayerEngineCommands::SendToWorker(KXPlayerEngine* engine, Worker worker,
                                          const KXPlayerMsg& msg, int32_t bit) {
    if (!WorkerExists(engine, worker)) {
        SetBits(engine, bit);
        return false;
    }
    KXPlayerMsg copy = msg;
    // The request gets a number of its own; the poster's number stays in the current record, where
    // BeginCommand put it.
    const int32_t sequence = KXPlayerNextSequence();
    copy.arg = static_cast<uint32_t>(sequence);
    KXPlayerPendingRequest& pending = engine->Pending(pendingSlot(worker, copy.id));
    // The note is complete before the message is put, since the worker may take it up immediately.
    pending.sequence = sequence;
    pending.type = static_cast<int32_t>(copy.id);
    WorkerQueue(engine, worker)->Put(&copy);
    return true;
}

// For messages nobody waits on: no pending note and no done bit, and without the worker the
// message is simply not sent.
void KXPlayerEngineCommands::NotifyWorker(KXPlayerEngine* engine, Worker worker,
                                          const KXPlayerMsg& msg) {
    if (!WorkerExists(engine, worker)) {
        return;
    }
    KXPlayerMsg copy = msg;
    copy.arg = static_cast<uint32_t>(KXPlayerNextSequence());
    WorkerQueue(engine, worker)->Put(&copy);
}

// Sends to one program's data output or muxer. Unlike SendToWorker it sets no done bit on failure:
// that is up to the caller, who may have addressed several programs.
bool KXPlayerEngineCommands::SendToProgram(KXPlayerEngine* engine, bool dataOut,
                                           KXPlayerProgramRecord* record,
                                           const KXPlayerMsg& msg) {
    if (record == nullptr) {
        return false;
    }
    KXPlayerMsgQueue* queue =
        dataOut ? record->dataOutCommands.get() : record->muxerCommands.get();
    // A queue in the record is not enough: the write thread must also hold the stage for this
    // program, or the request would stay unanswered.
    const bool held = dataOut ? engine->GetWriteThread().HoldsDataOut(record->id)
                              : engine->GetWriteThread().HoldsMux(record->id);
    if (queue == nullptr || !held) {
        return false;
    }
    KXPlayerMsg copy = msg;
    const int32_t sequence = KXPlayerNextSequence();
    copy.arg = static_cast<uint32_t>(sequence);
    // The pending note lives in the program's record, so requests to several programs do not
    // overwrite each other.
    KXPlayerPendingRequest& pending = dataOut ? record->dataOutPending : record->muxerPending;
    pending.sequence = sequence;
    pending.type = static_cast<int32_t>(copy.id);
    queue->Put(&copy);
    return true;
}

// A target of -1 addresses all programs. The result counts those that took the message; at 0 the
// callers mark the stage done, as no answer will come.
int KXPlayerEngineCommands::SendToPrograms(KXPlayerEngine* engine, bool dataOuts, int32_t target,
                                           const KXPlayerMsg& msg) {
    int addressed = 0;
    for (const auto& entry : engine->Programs()) {
        if (target != -1 && entry.first != target) {
            continue;
        }
        addressed += SendToProgram(engine, dataOuts, entry.second.get(), msg) ? 1 : 0;
    }
    return addressed;
}

// Adds to the mask atomically; bits set earlier stay.
void KXPlayerEngineCommands::SetBits(KXPlayerEngine* engine, int32_t bits) {
    engine->Data().current.doneMask.fetch_or(bits);
}

void KXPlayerEngineCommands::Reply(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    engine->GetReplyQueue()->Put(&msg);
}

// True when `program` has an output and no other program has one. With outputs on 1 and 2 the
// answer for 1 is false; with no outputs at all it is false too.
bool KXPlayerEngineCommands::IsOnlyOutputProgram(KXPlayerEngine* engine, int32_t program) {
    bool found = false;
    for (const auto& entry : engine->Programs()) {
        if (entry.second->flags & kKXProgramHasOutput) {
            if (entry.first != program) {
                return false;
            }
            found = true;
        }
    }
    return found;
}

// Gives -1 when no entry is done. With 500 done and 900 not done the result is 500.
int64_t KXPlayerEngineCommands::LatestDoneEnd(KXPlayerEngine* engine) {
    int64_t latest = -1;
    for (const KXPlayerEndEntry& entry : engine->Data().endTable) {
        if (entry.done && entry.end > latest) {
            latest = entry.end;
        }
    }
    return latest;
}

// Makes `msg` the current command. The poster's sequence number is kept for the reply, and param
// and type go to `flags` and `value`, which several handlers then overwrite.
void KXPlayerEngineCommands::BeginCommand(KXPlayerEngine* engine, int32_t state,
                                          const KXPlayerMsg& msg) {
    KXPlayerCommandRecord& current = engine->Data().current;
    current.sequence = static_cast<int32_t>(msg.arg);
    current.step = 0;
    current.doneMask.store(0);
    current.flags = msg.param;
    current.value = msg.type;
    current.first = 0;
    current.second = 0;
    // The state is stored last, so a thread that loads the new state also sees the fields written
    // before it.
    current.type.store(state);
}

void KXPlayerEngineCommands::FailCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXWLogPrint(kLogModule, 2, "PlayerEngine(0x%p): command %u (flags %d) addresses nothing\n",
                static_cast<void*>(engine), msg.id, msg.param);
    // The failure reply keeps the command's type and sequence number, with -1 in param; the
    // original flags move to the type field.
    KXPlayerMsg reply;
    KXPlayerMsgInit(&reply, msg.id, msg.arg, -1, msg.param, msg.value);
    Reply(engine, reply);
    KXPlayerEngineData& data = engine->Data();
    const int32_t state = data.current.type.load();
    if (state == kStateChain) {
        return;  // the running chain is not this command's
    }
    // OpenCommand sets `first` to 1 when it has set a chain aside. This is read before EndCommand,
    // while the record is still this command's.
    const bool resume = state == kStateOpen && data.current.first == 1;
    EndCommand(engine);
    if (resume) {
        ResumeDeferredChain(engine, false);
    }
}

// Makes the reader on first need and keeps an existing one. False means that none could be made,
// and the caller has to settle the read bit itself.
bool KXPlayerEngineCommands::EnsureSourceReader(KXPlayerEngine* engine) {
    KXPlayerReadThread& read = engine->GetReadThread();
    if (read.HasSourceReader()) {
        return true;
    }
    KXPlayerSourceReader* reader = KXPlayerMakeSourceReader();
    if (reader == nullptr) {
        return false;
    }
    // Queues and throttling are set before the reader is handed to the read thread, so it does not
    // start without them.
    reader->SetQueues(engine->Queue(KXPlayerEngineQueue::ReadCommands),
                      engine->Queue(KXPlayerEngineQueue::ReadReplies));
    read.SetUnthrottled(engine->Data().unthrottledRead);
    read.AttachSourceReader(reader);
    return true;
}

// Notes where to start again and posts a stop. With keepPosition, `position` is ignored and the
// position noted earlier stays.
void KXPlayerEngineCommands::RequestRestart(KXPlayerEngine* engine, int64_t position,
                                            int32_t program, bool keepPosition) {
    KXPlayerEngineData& data = engine->Data();
    data.restartPending = 1;
    if (!keepPosition) {
        data.restartPosition = position;
    }
    data.restartProgram = program;
    // The flags add up to 6, the value with which StopCommand also stops the input when outputs
    // are running. The stop is queued like any other command and so comes after those already
    // waiting.
    engine->PostStopCommand(kPartOutputs | kPartRender, 0, 0, -1);
}

// ---- HandleCommand ----

void KXPlayerEngineCommands::HandleCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    // The router sees the message first; what it takes does not reach the table.
    if (engine->RouteMessage(msg, kKXDomainCommand)) {
        return;
    }
    for (const CatalogueEntry* entry = s_catalogue; entry->type != 0; ++entry) {
        if (entry->type == msg.id) {
            (this->*entry->run)(engine, msg);
            return;
        }
    }
    // An unknown type gets a log line but no reply.
    KXWLogPrint(kLogModule, 4, "PlayerEngine(0x%p): command %u dropped\n",
                static_cast<void*>(engine), msg.id);
}

// Opens an input, an output or a snapshot, in that order of preference if several bits are set. An
// input goes to the source reader, an output to the set-up and a snapshot to the renderer.
void KXPlayerEngineCommands::OpenCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    const int32_t flags = msg.param;
    if ((flags & (kOpenInput | kOpenOutput | kOpenSnapshot)) == 0) {
        FailCommand(engine, msg);
        return;
    }
    // A command 1 taken during a chain sets the chain aside and resumes it when it ends.
    const bool duringChain = data.current.type.load() == kStateChain;
    if (duringChain) {
        // Must happen before BeginCommand, which overwrites the current record.
        data.deferred = data.current;
    }
    BeginCommand(engine, kStateOpen, msg);
    // Remembers for FailCommand that a chain is waiting to be resumed.
    data.current.first = duringChain ? 1 : 0;
    if (flags & kOpenInput) {
        if (!EnsureSourceReader(engine)) {
            SetBits(engine, kKXWorkerRead);
            return;
        }
        SendToWorker(engine, Worker::Read, msg, kKXWorkerRead);
        return;
    }
    if (flags & kOpenOutput) {
        // The option follows the text's zero. For "a.mp4" `next` is 6, so the option is read from
        // bytes 6 to 9.
        int32_t next = 0;
        const std::string url = payloadText(msg, 0, &next);
        KXPlayerMsg copy = msg;
        KXWByteBuffer in;
        KXPlayerMsgReadPayload(&copy, &in);
        KXWByteBufferSkip(next, &in);
        const int32_t muxOption = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
        const int rc =
            m_setup != nullptr ? m_setup->OpenOutputURL(engine, url.c_str(), msg.type, muxOption)
                               : -1;
        if (rc < 0) {
            FailCommand(engine, msg);
        }
        return;
    }
    SendToWorker(engine, Worker::Render, msg, kKXWorkerRender);
}

// Answered at once with param 0 and without opening a command, so a command in progress is not
// disturbed. Mode 3 takes effect immediately; the others are just requested and taken over by
// StartAllPrograms when it starts the render part.
void KXPlayerEngineCommands::WorkModeCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    data.requestedWorkMode = msg.param;
    if (msg.param == 3) {
        data.workMode = 3;
    }
    KXPlayerMsg copy = msg;
    copy.param = 0;
    Reply(engine, copy);
    // Sends the original message, since the copy's param no longer holds the mode.
    NotifyWorker(engine, Worker::Render, msg);
}

// A start of 0 or more plays all programs from that position. A negative start begins one program
// if a number is given, otherwise all. Depending on the state, it may instead become a restart, a
// stop chain or a postponed start.
void KXPlayerEngineCommands::StartCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    const int64_t start = static_cast<int64_t>(KXWByteBufferGetU64BE(&in));
    const int64_t end = static_cast<int64_t>(KXWByteBufferGetU64BE(&in));
    const int32_t program = toProgram(KXWByteBufferGetU32BE(&in));
    const int32_t numerator = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    const int32_t denominator = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    const uint32_t keep = KXWByteBufferGetU32BE(&in);

    data.targetProgram = program;
    // A zero in either half means that no speed was given, so the former speed stays.
    if (numerator != 0 && denominator != 0) {
        data.speedNumerator = numerator;
        data.speedDenominator = denominator;
    }
    // Caches are also kept when the read thread already has some, whatever the command asks.
    data.keepCaches = keep != 0 || engine->GetReadThread().StreamCacheCount() > 0 ? 1 : 0;

    // Brings a set-aside chain back so that the next test finds it and turns the start into a
    // restart. Clearing `deferred` keeps the chain from being resumed a second time.
    if (start >= 0 && data.deferred.type.load() != 0) {
        data.current = data.deferred;
        data.deferred.Clear();
    }
    if (start >= 0 && data.current.type.load() == kStateChain) {
        RequestRestart(engine, start, program, false);
        return;
    }
    if (data.requestedWorkMode == 2 && start >= 0) {
        const int64_t latest = LatestDoneEnd(engine);
        // Nothing is left to play from the latest finished end onwards, so the player is stopped.
        // With a latest end of 5000, a start at 5000 stops and one at 4999 goes on.
        if (latest >= 0 && start >= latest) {
            engine->Queue(KXPlayerEngineQueue::ReadCommands)->Post(4, 0, 0, 0, 0);
            data.current.sequence = 0;
            StartStopChain(engine, 0, 2);
            return;
        }
        // The start cannot run before the marker has come. The whole message is stored along with
        // the positions, and no command is opened yet.
        if (data.segmentMode && engine->GetReadThread().IsRenderDemuxWaitingForMarker()) {
            data.deferredStart = 1;
            data.deferredStartPosition = start;
            data.deferredEndPosition = end;
            data.deferredStartMessage = msg;
            return;
        }
    }
    // Reached with a negative start, since one at a position has already left as a restart.
    if (data.current.type.load() == kStateChain) {
        data.deferred = data.current;
    }
    BeginCommand(engine, kStateStartAll, msg);
    // Replaces the type field that BeginCommand stored, which is not the program in this command.
    data.current.value = program;
    if (start >= 0) {
        // The state changes before StartAllPrograms runs, because that method tests for
        // kStateStartAll to decide whether the reader must be left alone.
        data.current.type.store(kStateStartAt);
        data.current.first = start;
        data.current.second = end;
        StartAllPrograms(engine, msg, start);
    } else if (program >= 0) {
        StartOneProgram(engine, msg, program);
    } else {
        StartAllPrograms(engine, msg, start);
    }
    // Demultiplexers and muxers take no part in a start.
    SetBits(engine, kKXWorkerRenderDemux | kKXWorkerOutputDemux | kKXWorkerMuxers);
    // One statistics timer serves every start: arming one per start would fill the eight slots.
    if (!engine->IsTimerActive(kKXTimerStatistics)) {
        engine->AddTimer(kKXTimerStatistics, kKXTimerPeriodic, 1000);
    }
}

// Sends the start to all workers it concerns and settles the bits of the rest. If a chain was set
// aside for a start without a position, the reader is not told and its bit is set instead.
void KXPlayerEngineCommands::StartAllPrograms(KXPlayerEngine* engine, const KXPlayerMsg& command,
                                              int64_t start) {
    KXPlayerEngineData& data = engine->Data();
    const int32_t flags = command.param;
    const bool chainWaits =
        data.deferred.type.load() != 0 && data.current.type.load() == kStateStartAll;
    if (chainWaits) {
        SetBits(engine, kKXWorkerRead);
    } else {
        SendToWorker(engine, Worker::Read, command, kKXWorkerRead);
    }
    SendToWorker(engine, Worker::Encoder, command, kKXWorkerEncoder);
    SendToWorker(engine, Worker::TranscodeRender, command, kKXWorkerTranscodeRender);
    if (flags & kPartOutputs) {
        data.outputsStarted = 1;
        // If no data output took the message, no answer can come, so the bits are set here.
        if (SendToPrograms(engine, true, -1, command) == 0) {
            SetBits(engine, kKXWorkerMuxers | kKXWorkerDataOuts);
        }
    } else {
        SetBits(engine, kKXWorkerMuxers | kKXWorkerDataOuts);
    }
    if (flags & kPartRender) {
        for (const auto& entry : engine->Programs()) {
            entry.second->runState = 1;
        }
        // Without a requested mode the player runs in mode 2. It is set before the renderer is
        // told.
        data.workMode = data.requestedWorkMode != 0 ? data.requestedWorkMode : 2;
        SendToWorker(engine, Worker::Render, command, kKXWorkerRender);
        // A start at a position leaves the render modes as they are; a plain one sets all programs
        // to 1.
        if (start < 0 && !engine->Programs().empty()) {
            postRenderMode(engine, kAllPrograms, 1);
        }
    } else {
        SetBits(engine, kKXWorkerRender);
    }
}

// Starts one program beside others. Reader and renderer are shared, so they are told to start just
// when no other program is running.
void KXPlayerEngineCommands::StartOneProgram(KXPlayerEngine* engine, const KXPlayerMsg& command,
                                             int32_t program) {
    KXPlayerEngineData& data = engine->Data();
    const int32_t flags = command.param;
    KXPlayerProgramRecord* record = engine->FindProgram(program);
    bool resumed = false;
    // Run state 2 is what CloseProgramCommand leaves behind; such a program is resumed rather than
    // started afresh.
    if (record != nullptr && record->runState == 2) {
        record->runState = 1;
        resumed = true;
    }
    bool otherRunning = false;
    for (const auto& entry : engine->Programs()) {
        if (entry.first != program && entry.second->runState == 1) {
            otherRunning = true;
        }
    }
    const bool chainWaits =
        data.deferred.type.load() != 0 && data.current.type.load() == kStateStartAll;
    if (otherRunning || chainWaits) {
        SetBits(engine, kKXWorkerRead);
    } else {
        SendToWorker(engine, Worker::Read, command, kKXWorkerRead);
    }
    // First one running: it gets mode 1 and the rest mode 3. Starting 2 out of 1, 2 and 3 gives
    // the modes 3, 1, 3.
    if (!otherRunning && data.workMode != 0) {
        for (const auto& entry : engine->Programs()) {
            // A record numbered -1 would be sent as kAllPrograms and change the mode of every
            // program, so negative numbers are skipped.
            if (entry.first >= 0) {
                postRenderMode(engine, static_cast<uint32_t>(entry.first),
                               entry.first == program ? 1 : 3);
            }
        }
        SendToWorker(engine, Worker::Render, withProgram(command, program), kKXWorkerRender);
    } else {
        SetBits(engine, kKXWorkerRender);
        // The renderer is already running for another program, so a resumed one needs just its
        // mode changed.
        if (resumed && data.workMode != 0) {
            postRenderMode(engine, static_cast<uint32_t>(program), 1);
        }
    }
    if (flags & kPartOutputs) {
        data.outputsStarted = 1;
        if (record == nullptr || SendToPrograms(engine, true, program, command) == 0) {
            SetBits(engine, kKXWorkerDataOuts);
        }
    } else {
        SetBits(engine, kKXWorkerDataOuts);
    }
    // A single program's start does not involve these workers, so they are counted as done.
    SetBits(engine, kKXWorkerMuxers | kKXWorkerEncoder | kKXWorkerTranscodeRender);
}

// Has two forms. Type 1 ends playback through the stop chain or stops the talk output; any other
// type stops the parts named in the flags, each worker being either told or marked done.
void KXPlayerEngineCommands::StopCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    const int32_t program = toProgram(KXWByteBufferGetU32BE(&in));
    const int32_t flags = msg.param;
    KXPlayerReadThread& read = engine->GetReadThread();

    if (msg.type == 1) {
        if (read.HasSourceReader()) {
            data.targetProgram = -1;
            engine->Queue(KXPlayerEngineQueue::ReadCommands)->Post(4, 0, 0, 0, 0);
            // BeginCommand is not called on this path, so the poster's sequence number is entered
            // by hand for the chain.
            data.current.sequence = static_cast<int32_t>(msg.arg);
            StartStopChain(engine, 1, 2);
            return;
        }
        if (flags & kPartTalkOutput) {
            data.targetProgram = -1;
            BeginCommand(engine, kStateTalkStop, msg);
            // Step 2 stands if there is no encoder; with one, the step goes back to 0 after the
            // encoder has been told to stop.
            data.current.step = 2;
            data.stopReason = 2;
            if (WorkerExists(engine, Worker::Encoder)) {
                KXPlayerMsg stop;
                KXPlayerMsgInit(&stop, 4, 0, 1, 0, 0);
                SendToWorker(engine, Worker::Encoder, stop, kKXWorkerEncoder);
                data.current.step = 0;
            }
        }
        // Without a source and without the talk output there is nothing to stop.
        return;
    }

    BeginCommand(engine, kStateStop, msg);
    data.current.value = 0;
    data.stopAwaitsOutputDemux = 0;
    data.targetProgram = program;
    const bool outputsStarted = data.outputsStarted != 0;
    const bool keepCaches = data.keepCaches != 0;
    const bool hasReader = read.HasSourceReader() != 0;
    bool inputStopped = false;
    // Decides whether the reader itself stops. In work mode 0 it goes with running outputs.
    // Otherwise it goes with the render part if no outputs run, and if they do, just when both
    // parts stop: flags 4 leaves it reading for the outputs, flags 6 ends it.
    const bool stopInput =
        data.workMode == 0
            ? (outputsStarted && (flags & kPartOutputs))
            : ((!outputsStarted && (flags & kPartRender)) || (outputsStarted && flags == 6));
    if (stopInput) {
        SendToWorker(engine, Worker::Read, msg, kKXWorkerRead);
        inputStopped = true;
        // Without a render side the input ends with the outputs: the reply says so, or a player
        // waiting for its input to end (stopping every output of an export) would wait for ever.
        if (data.workMode == 0) {
            data.current.flags |= kPartInput;
        }
    }

    // The render part stays, so its workers are done. The output demultiplexer's bit is set here
    // when caches are kept; the outputs branch below covers the other case.
    if (!(flags & kPartRender)) {
        SetBits(engine, kKXWorkerRenderDemux | kKXWorkerRender |
                            (keepCaches ? kKXWorkerOutputDemux : 0));
    } else {
        if (!inputStopped) {
            if (hasReader && data.workMode != 0) {
                // The reader goes on for the outputs and just lets go of the slot that fed the
                // renderer.
                KXPlayerMsg release;
                KXPlayerMsgInit(&release, 19, 0, data.renderSlot, 0, 0);
                SendToWorker(engine, Worker::Read, release, kKXWorkerRead);
            } else {
                SetBits(engine, kKXWorkerRead);
            }
        }
        SendToWorker(engine, Worker::RenderDemux, msg, kKXWorkerRenderDemux);
        if (data.workMode != 0) {
            SendToWorker(engine, Worker::Render, msg, kKXWorkerRender);
        } else {
            SetBits(engine, kKXWorkerRender);
        }
        if (keepCaches) {
            SendToWorker(engine, Worker::OutputDemux, msg, kKXWorkerOutputDemux);
        }
    }

    if (!(flags & kPartOutputs)) {
        SetBits(engine, kKXWorkerMuxers | kKXWorkerDataOuts | kKXWorkerEncoder |
                            kKXWorkerTranscodeRender | (keepCaches ? 0 : kKXWorkerOutputDemux));
        return;
    }
    // While another program still records, the shared reader slot and demultiplexer must go on.
    const bool onlyOrAll = program == -1 || IsOnlyOutputProgram(engine, program);
    if (!inputStopped) {
        if (hasReader && outputsStarted && !keepCaches && onlyOrAll) {
            KXPlayerMsg release;
            KXPlayerMsgInit(&release, 19, 0, data.outputSlot, 0, 0);
            SendToWorker(engine, Worker::Read, release, kKXWorkerRead);
        } else {
            SetBits(engine, kKXWorkerRead);
        }
    }
    // SendToWorker is part of the condition: if there is no output demultiplexer, its bit is set,
    // the test fails and the output stages are stopped at once below.
    if (!keepCaches && onlyOrAll && msg.param != 0 &&
        SendToWorker(engine, Worker::OutputDemux, msg, kKXWorkerOutputDemux)) {
        // A draining stop: the later stages are told once the demultiplexer has drained.
        data.stopAwaitsOutputDemux = 1;
        // Kept so that StopOutputStages can be run later with the same message and program.
        data.outputStagesStop = msg;
        data.outputStagesProgram = program;
        return;
    }
    StopOutputStages(engine, program, msg);
    if (keepCaches || !WorkerExists(engine, Worker::OutputDemux)) {
        SetBits(engine, kKXWorkerOutputDemux);
    } else if (onlyOrAll) {
        SendToWorker(engine, Worker::OutputDemux, msg, kKXWorkerOutputDemux);
    } else {
        // Other programs still record: only this program's queues leave the demultiplexer.
        KXPlayerMsg detach;
        KXPlayerMsgInit(&detach, 42, 0, program, 0, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&detach, &out);
        KXWByteBufferPutU64BE(0, &out);
        KXWByteBufferPutU64BE(0, &out);
        KXPlayerMsgEndPayload(&detach, &out);
        SendToWorker(engine, Worker::OutputDemux, detach, kKXWorkerOutputDemux);
    }
}

// Tells the muxers, the transcode renderer, the encoder and then the data outputs. Muxers and data
// outputs are addressed per program; the two workers between them exist once and get the message
// whatever the program.
void KXPlayerEngineCommands::StopOutputStages(KXPlayerEngine* engine, int32_t program,
                                              const KXPlayerMsg& msg) {
    if (SendToPrograms(engine, false, program, msg) == 0) {
        SetBits(engine, kKXWorkerMuxers);
    }
    SendToWorker(engine, Worker::TranscodeRender, msg, kKXWorkerTranscodeRender);
    SendToWorker(engine, Worker::Encoder, msg, kKXWorkerEncoder);
    if (SendToPrograms(engine, true, program, msg) == 0) {
        SetBits(engine, kKXWorkerDataOuts);
    }
}

// Puts programs to rest rather than removing them: run state 1 becomes 2, from which
// StartOneProgram can resume.
void KXPlayerEngineCommands::CloseProgramCommand(KXPlayerEngine* engine,
                                                 const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    const int32_t program = msg.type;
    if (data.current.type.load() == kStateChain) {
        data.deferred = data.current;
    }
    BeginCommand(engine, kStateClose, msg);
    data.current.value = program;
    bool inputToo = false;
    bool wasRunning = false;
    if (program == -1) {
        for (const auto& entry : engine->Programs()) {
            if (entry.second->runState == 1) {
                entry.second->runState = 2;
            }
        }
        // Just work mode 2 closes the input along with the programs.
        inputToo = data.workMode == 2;
        wasRunning = true;
    } else {
        bool otherRunning = false;
        for (const auto& entry : engine->Programs()) {
            if (entry.first != program && entry.second->runState == 1) {
                otherRunning = true;
            }
        }
        // Another running program still needs the reader and the renderer.
        inputToo = !otherRunning && data.workMode == 2;
        KXPlayerProgramRecord* record = engine->FindProgram(program);
        if (record != nullptr && record->runState == 1) {
            record->runState = 2;
            wasRunning = true;
        }
    }
    if (inputToo) {
        SendToWorker(engine, Worker::Read, msg, kKXWorkerRead);
        // The mode notice is queued ahead of the close message, so the renderer sees it first.
        postRenderMode(engine, kAllPrograms, 2);
        SendToWorker(engine, Worker::Render, msg, kKXWorkerRender);
    } else {
        SetBits(engine, kKXWorkerRead | kKXWorkerRender);
        if (wasRunning && data.workMode != 0) {
            // If `program` is -1 the cast gives kAllPrograms, so the notice then reaches all of
            // them.
            postRenderMode(engine, static_cast<uint32_t>(program), 3);
        }
    }
    SetBits(engine, kKXWorkerRenderDemux);
}

// Param is the numerator and type the denominator: 3 and 2 mean one and a half times. During a
// chain the new speed is applied by a restart that keeps its position.
void KXPlayerEngineCommands::SpeedCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    data.speedNumerator = msg.param;
    data.speedDenominator = msg.type;
    if (data.current.type.load() == kStateChain) {
        RequestRestart(engine, 0, -1, true);
        return;
    }
    BeginCommand(engine, kStateSpeed, msg);
    data.current.first = msg.param;
    data.current.second = msg.type;
}

// The credentials go to a reader that already exists; none is made for them.
void KXPlayerEngineCommands::CredentialsCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    BeginCommand(engine, kStateCredentials, msg);
    SendToWorker(engine, Worker::Read, msg, kKXWorkerRead);
}

void KXPlayerEngineCommands::DataSourceCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    BeginCommand(engine, kStateDataSource, msg);
    if (!EnsureSourceReader(engine)) {
        // Nobody can take the source over.
        kx_player_engine_drop_message(&msg);
        SetBits(engine, kKXWorkerRead);
        return;
    }
    // A command without the bit leaves an earlier setting in place.
    if (msg.param & 1) {
        data.sourcePreDemuxed = 1;
    }
    SendToWorker(engine, Worker::Read, msg, kKXWorkerRead);
}

// The message hands over ownership of the output: it goes to the set-up or is deleted here. With
// `wait` set the player waits for the output to finish opening, so a command is opened; otherwise
// the output is added without touching the current record.
void KXPlayerEngineCommands::DataOutCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    const uint64_t address = KXWByteBufferGetU64BE(&in);
    const int32_t option = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    const int32_t wait = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    const int32_t program = toProgram(KXWByteBufferGetU32BE(&in));
    const int32_t format = msg.type;
    auto* out = reinterpret_cast<KXPlayerDataOut*>(static_cast<uintptr_t>(address));
    if (out == nullptr || m_setup == nullptr || (wait != 0 && format == 0)) {
        // Nothing would take the output or complete the command: the output is not kept and
        // the player hears so at once.
        delete out;
        FailCommand(engine, msg);
        return;
    }
    if (wait != 0) {
        BeginCommand(engine, kStateDataOut, msg);
        // The poster leaves param at 0, so the part is entered by hand for the record's flags.
        engine->Data().current.flags = kPartOutputs;
    }
    m_setup->AddDataOut(engine, out, option, wait, format, program);
}

void KXPlayerEngineCommands::RenderRequestCommand(KXPlayerEngine* engine,
                                                  const KXPlayerMsg& msg) {
    BeginCommand(engine, kStateRenderRequest, msg);
    SendToWorker(engine, Worker::Render, msg, kKXWorkerRender);
}

// Answered from the engine's own state without opening a command, so it works while another one is
// running.
void KXPlayerEngineCommands::QueryProgramCommand(KXPlayerEngine* engine,
                                                 const KXPlayerMsg& msg) {
    KXPlayerMsg copy = msg;
    copy.param = engine->GetProgramRunState(msg.param);
    Reply(engine, copy);
}

// Records the wanted codecs in the first program and passes the message to the stages that produce
// output. No command is opened and nothing is waited for.
void KXPlayerEngineCommands::OutputFormatCommand(KXPlayerEngine* engine,
                                                 const KXPlayerMsg& msg) {
    KXPlayerProgramRecord* first = engine->FirstProgram();
    if (msg.param & 2) {
        KXPlayerMsg copy = msg;
        KXWByteBuffer in;
        KXPlayerMsgReadPayload(&copy, &in);
        first->targetAudioCodec = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
        first->targetVideoCodec = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
        // The first record may be replaced before a program's output opens: the engine keeps
        // the codecs for that output too.
        engine->Data().outputAudioTarget = first->targetAudioCodec;
        engine->Data().outputVideoTarget = first->targetVideoCodec;
    }
    // A codec of -2 on either side is stored but not passed on.
    if (first->targetAudioCodec == -2 || first->targetVideoCodec == -2) {
        return;
    }
    SendToWorker(engine, Worker::Encoder, msg, 0);
    // The muxer has precedence; the data output gets the message just when no muxer could take it.
    if (!SendToProgram(engine, false, first, msg)) {
        SendToProgram(engine, true, first, msg);
    }
    NotifyWorker(engine, Worker::TranscodeRender, msg);
}

// Takes over the poster's block, copies it into the engine's table and frees it. The count is
// clamped to the table's size; entries behind it keep their values, and the done marks are not
// touched.
void KXPlayerEngineCommands::EndTableCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    auto* block = reinterpret_cast<EndTableBlock*>(static_cast<uintptr_t>(payloadAddress(msg)));
    if (block != nullptr) {
        int32_t n = msg.param;
        n = n < 0 ? 0 : (n > kKXPlayerEndTableSize ? kKXPlayerEndTableSize : n);
        for (int32_t i = 0; i < n; ++i) {
            engine->Data().endTable[i].key = block->keys[i];
            engine->Data().endTable[i].end = block->ends[i];
        }
        std::free(block);
    }
    // One periodic timer serves all tables, so a second command must not add another.
    if (!engine->IsTimerActive(kKXTimerEndOfRange)) {
        engine->AddTimer(kKXTimerEndOfRange, kKXTimerPeriodic, 20);
    }
    Reply(engine, msg);
}

// Types 22 and 23 differ just in the state they enter; the encoder tells them apart by the message
// type.
void KXPlayerEngineCommands::EncoderCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    BeginCommand(engine, msg.id == 22 ? kStateEncoderPointers : kStateEncoderQueues, msg);
    SendToWorker(engine, Worker::Encoder, msg, kKXWorkerEncoder);
}

namespace {

// Sets the done mark of every entry for this program. Keys are one higher than program numbers, so
// program 0 is found under key 1 and 0xFFFFFFFF under key 0.
void markEndEntries(KXPlayerEngine* engine, uint32_t program, int32_t done) {
    const int32_t key = static_cast<int32_t>(program) + 1;
    for (KXPlayerEndEntry& entry : engine->Data().endTable) {
        if (entry.key == key) {
            entry.done = done;
        }
    }
}

}  // namespace

// Marks the listed programs done and passes the segment on to the reader. The fields before the
// second list are read just to get past them. With 2 entries in the first list and 1 in the
// second, the counts lie at bytes 16 and 28 and the speed at 36 and 40.
void KXPlayerEngineCommands::SegmentCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerEngineData& data = engine->Data();
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    KXWByteBufferGetU32BE(&in);
    KXWByteBufferGetU64BE(&in);
    KXWByteBufferGetU32BE(&in);
    const uint32_t c = KXWByteBufferGetU32BE(&in);
    // The overrun test ends the loop when the count promises more than the payload holds.
    for (uint32_t i = 0; i < c && !KXWByteBufferOverrun(&in); ++i) {
        KXWByteBufferGetU32BE(&in);
    }
    const uint32_t d = KXWByteBufferGetU32BE(&in);
    for (uint32_t i = 0; i < d && !KXWByteBufferOverrun(&in); ++i) {
        markEndEntries(engine, KXWByteBufferGetU32BE(&in), 1);
    }
    const int32_t numerator = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    const int32_t denominator = static_cast<int32_t>(KXWByteBufferGetU32BE(&in));
    data.speedNumerator = numerator;
    data.speedDenominator = denominator;
    KXPlayerMsg speed;
    // Type 32 is the message PostRenderSpeed sends, so the renderer handles both alike.
    KXPlayerMsgInit(&speed, 32, 0, numerator, denominator, 0);
    NotifyWorker(engine, Worker::Render, speed);
    NotifyWorker(engine, Worker::Read, msg);
    // Lets StartCommand postpone a start while the render demultiplexer waits for its marker.
    data.segmentMode = 1;
}

// Param and type are the lengths of two lists in the payload: the first programs are marked done,
// the second not done. A program in both ends as not done, because the second list is applied
// last.
void KXPlayerEngineCommands::SegmentDoneCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerMsg copy = msg;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(&copy, &in);
    const int32_t a = msg.param < 0 ? 0 : msg.param;
    const int32_t b = msg.type < 0 ? 0 : msg.type;
    for (int32_t i = 0; i < a && !KXWByteBufferOverrun(&in); ++i) {
        markEndEntries(engine, KXWByteBufferGetU32BE(&in), 1);
    }
    for (int32_t i = 0; i < b && !KXWByteBufferOverrun(&in); ++i) {
        markEndEntries(engine, KXWByteBufferGetU32BE(&in), 0);
    }
    BeginCommand(engine, kStateSegmentDone, msg);
    SendToWorker(engine, Worker::Read, msg, kKXWorkerRead);
}

// Put on unchanged, with the poster's own sequence number, where NotifyWorker would give it a new
// one.
void KXPlayerEngineCommands::RenderModeCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    if (engine->GetRenderEngine() != nullptr) {
        engine->Queue(KXPlayerEngineQueue::RenderCommands)->Put(&msg);
    }
}

void KXPlayerEngineCommands::EncoderRequestCommand(KXPlayerEngine* engine,
                                                   const KXPlayerMsg& msg) {
    // Requests for anything but the talk output are ignored. The bit passed is 0, since no command
    // is open for them.
    if (msg.param & kPartTalkOutput) {
        SendToWorker(engine, Worker::Encoder, msg, 0);
    }
}

// Both workers are notified independently; the one that is missing is skipped, and no answer is
// awaited.
void KXPlayerEngineCommands::LoopCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    NotifyWorker(engine, Worker::Read, msg);
    NotifyWorker(engine, Worker::RenderDemux, msg);
}

// Goes to the queue of render component 3 and is dropped while that has none.
void KXPlayerEngineCommands::DisplayCommand(KXPlayerEngine* engine, const KXPlayerMsg& msg) {
    KXPlayerMsgQueue* queueD = engine->RenderComponentQueue(3);
    if (queueD != nullptr) {
        queueD->Put(&msg);
    }
}

// Just records the choice; no worker is told and no reply is sent.
void KXPlayerEngineCommands::AudioSelectorCommand(KXPlayerEngine* engine,
                                                  const KXPlayerMsg& msg) {
    engine->Data().audioProgramSelector = msg.param;
}

// ---- Output stages (forwarded to the output set-up) ----

int KXPlayerEngineCommands::CreateOutputStage(KXPlayerEngine* engine, int32_t kind) {
    // Without a set-up the result is 0; the three methods below then do nothing.
    return m_setup != nullptr ? m_setup->CreateOutputStage(engine, kind) : 0;
}

void KXPlayerEngineCommands::SetCompositionMode(KXPlayerEngine* engine, int32_t count,
                                                int32_t videoTarget, int32_t audioTarget) {
    if (m_setup != nullptr) {
        m_setup->SetCompositionMode(engine, count, videoTarget, audioTarget);
    }
}

void KXPlayerEngineCommands::CloseOutputs(KXPlayerEngine* engine, int32_t program) {
    if (m_setup != nullptr) {
        m_setup->CloseOutputs(engine, program);
    }
}

void KXPlayerEngineCommands::ResetPrograms(KXPlayerEngine* engine) {
    if (m_setup != nullptr) {
        m_setup->ResetPrograms(engine);
    }
}
