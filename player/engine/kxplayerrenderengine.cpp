/*
 * Runs the render side of playback in passes: a pass takes at most one command and one
 * render-component reply, then decodes, post-processes and releases sound and pictures for the
 * active programs. Worker::Run calls Step, which holds m_passLock throughout, so the idle test and
 * ForgetQueues wait for the pass to end. An operation that needs the component's answer keeps its
 * progress in m_operation, m_opFlags and the awaited type and sequence, and ordinary commands stay
 * queued until it ends. Answers and reports leave through the reply queue. Without a command queue
 * a pass has nothing to take.
 */
#include "player/engine/kxplayerrenderengine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "player/codec/kxplayerdecoder.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/engine/kxplayermakers.h"
#include "player/engine/kxplayerpostprocess.h"
#include "player/engine/kxplayerptsdelegate.h"
#include "player/render/kxrendercomponent.h"
#include "player/render/kxvideostitcher.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"
#include "util/container/kxwbytebuffer.h"
#include "util/container/mbuffer.h"

namespace {

constexpr int kLogModule = 5;

// Operations pending on the render component (or on the decoders, for a stop).
constexpr int32_t kOpNone = -1;
// Set-up, stop, flush and reposition end in CompleteOperation once their flags are in. Volume,
// option and queue operations end directly in HandleComponentReply when the awaited reply arrives.
constexpr int32_t kOpSetup = 2;
constexpr int32_t kOpStop = 3;
constexpr int32_t kOpVolume = 6;
constexpr int32_t kOpFlush = 7;
constexpr int32_t kOpOption = 8;
constexpr int32_t kOpQueues = 9;
constexpr int32_t kOpReposition = 10;

// Bits of m_opFlags. A stop completes only with all four set (1 + 2 + 4 + 8 = 15); a set-up, flush
// or reposition needs just the component bit. Without a display no reply will come, so the code
// sets that bit itself.
constexpr int32_t kFlagDrained = 1;
constexpr int32_t kFlagComponent = 2;
constexpr int32_t kFlagPostProcess = 4;
constexpr int32_t kFlagStitcher = 8;
constexpr int32_t kFlagsAll = 15;

// Values of m_renderState. In the stopped state Step does not step the programs; in the draining
// state IsIdle keeps answering 0, so the worker goes on until the stop is complete.
constexpr int32_t kStateStopped = 0;
constexpr int32_t kStatePlaying = 1;
constexpr int32_t kStatePaused = 2;
constexpr int32_t kStateDraining = 6;

// Smallest movement, in the direction of play, between two time reports; ReportTime applies it to
// the absolute time and to the position separately.
constexpr int64_t kTimeReportStepMs = 500;

// Keeps the bit pattern, so 0xFFFFFFFF in a payload comes out as -1, the id that GetProgram maps
// to the default program.
int32_t readI32(KXWByteBuffer* in) {
    return static_cast<int32_t>(KXWByteBufferGetU32BE(in));
}

int64_t readI64(KXWByteBuffer* in) {
    return static_cast<int64_t>(KXWByteBufferGetU64BE(in));
}

// Messages carry pointers as 64-bit integers, so both ends must share one address space and the
// object must outlive the message. That is why ForgetQueues also searches the waiting commands for
// addresses about to be freed. Zero becomes a null pointer.
template <typename T>
T* fromAddress(int64_t value) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// Copies the NUL-terminated string at the payload's start (at most 511 characters).
int32_t readPath(const KXPlayerMsg& msg, char* path, int32_t size) {
    // A negative length counts as empty and an oversized one is capped, so the loop below stays
    // inside the payload.
    const int32_t limit = std::min<int32_t>(std::max(msg.length, 0), kKXPlayerMsgPayloadMax);
    int32_t n = 0;
    while (n < limit && n < size - 1 && msg.payload[n] != 0) {
        path[n] = static_cast<char>(msg.payload[n]);
        ++n;
    }
    path[n] = 0;
    // The count leaves out the terminator: command 1 finds the field that follows its path at n +
    // 1.
    return n;
}

}  // namespace

// ---- thread ------------------------------------------------------------------------------------

int KXPlayerRenderEngine::Worker::Run(int* didWork) {
    m_owner->Step();
    // Every pass asks whether the engine is idle before it yields.
    *didWork = 0;
    return 0;
}

int KXPlayerRenderEngine::Worker::IsIdle() {
    return m_owner->IsIdle();
}

int KXPlayerRenderEngine::Worker::GetThreadName(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "Render");
    return 0;
}

int64_t KXPlayerRenderEngine::Worker::GetWaitTimeout() {
    std::lock_guard<std::mutex> pass(m_owner->m_passLock);
    for (auto& entry : m_owner->m_programs) {
        // One program waiting for data is enough to bound the sleep at 30 ms, so its state is
        // looked at again even if no signal comes. Otherwise -1 lets the worker sleep until it is
        // woken.
        if (entry.second->IsWaitingForData()) {
            return 30;
        }
    }
    return -1;
}

// ---- construction and wiring -------------------------------------------------------------------

KXPlayerRenderEngine::KXPlayerRenderEngine() : m_worker(this) {
    KXWMutexCreate(&m_adapterLock);
    // The program with id -1 is never in m_programs. It collects settings made before a program
    // exists, and GetProgram copies them into new ones.
    m_defaultProgram = std::make_unique<KXPlayerProgram>(this, -1);
}

KXPlayerRenderEngine::~KXPlayerRenderEngine() {
    // No lock is taken here, so the worker must have been joined and no other thread may still
    // call in.
    for (auto& entry : m_programs) {
        ReleaseRenderQueues(entry.second.get());
        entry.second->DestroyDecoders(0);
    }
    m_programs.clear();
    m_defaultProgram.reset();
    m_stitcher.reset();
    KXWMutexDestroy(&m_adapterLock);
}

KXPlayerRenderEngine* KXPlayerNewRenderEngine() {
    return new KXPlayerRenderEngine();
}

// Once a start has succeeded, further calls return 0 and do nothing. A failed start leaves the
// flag clear, so it can be tried again.
int KXPlayerRenderEngine::Start() {
    if (m_threadStarted) {
        return 0;
    }
    if (m_worker.Start() != 0) {
        return -1;
    }
    m_threadStarted = 1;
    return 0;
}

int KXPlayerRenderEngine::Stop() {
    return m_worker.Stop();
}

int KXPlayerRenderEngine::Join() {
    return m_worker.Join();
}

// Set this before the frame queues are attached: it decides whether they get the worker's wake
// event. It also makes StepProgram decode sound when there is no display.
void KXPlayerRenderEngine::SetTranscodeDriven(int on) {
    m_transcodeDriven = on;
}

void KXPlayerRenderEngine::SetRenderAdapter(KXPlayerRenderAdapter* adapter) {
    // ReadState loads this atomically at each use, so a new adapter takes effect at the next read.
    // Null is allowed and leaves the render state unknown.
    m_adapter.store(adapter);
}

int KXPlayerRenderEngine::SetCommandQueues(KXPlayerMsgQueue* commands, KXPlayerMsgQueue* replies) {
    // Either queue may be null: without commands TakeCommand returns -1, and without replies Echo,
    // Reply and the reports do nothing.
    m_commands = commands;
    m_replies = replies;
    return 0;
}

int KXPlayerRenderEngine::SetComponentQueues(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b) {
    // The order matters: the first queue is read for the component's answers, the second is the
    // one posted to.
    m_componentReplies = a;
    m_component = b;
    return 0;
}

int KXPlayerRenderEngine::SetRenderPTSDelegate(KXPlayerRenderPTSDelegate* delegate) {
    m_ptsDelegate = delegate;
    return 0;
}

int KXPlayerRenderEngine::AttachDisplay() {
    // From here on, operations wait for the component's replies. Before, they count its part as
    // done immediately, and nothing is released to it.
    m_displayAttached = 1;
    return 0;
}

// Has to come before the frame queues of the last expected program are set, because
// SetProgramFrameQueues hands the stitcher its inputs at that moment.
int KXPlayerRenderEngine::AttachStitcher(int32_t count, KXPlayerFrameQueue* output) {
    const KXPlayerMakers& makers = KXPlayerGetMakers();
    if (makers.videoStitcher == nullptr) {
        KXWLogPrint(kLogModule, 2, "RenderEngine: no maker for the video stitcher\n");
        return -1;
    }
    m_stitcher.reset(makers.videoStitcher(count));
    m_stitcherInputs = count;
    m_stitcherOutput = output;
    return m_stitcher != nullptr ? 0 : -1;
}

KXWEvent* KXPlayerRenderEngine::GetWakeEvent() {
    return m_worker.GetWakeEvent();
}

int KXPlayerRenderEngine::SetProgramPacketQueues(int32_t program, MBUFFER* video, MBUFFER* audio) {
    GetProgram(program)->SetPacketQueues(video, audio);
    return 0;
}

int KXPlayerRenderEngine::SetProgramFrameQueues(int32_t program, KXPlayerFrameQueue* video,
                                                KXPlayerFrameQueue* audio) {
    KXPlayerProgram* p = GetProgram(program);
    // In transcode-driven use the queues get no wake event. The last argument tells the program
    // whether its pictures go out directly or by way of a stitcher.
    p->SetFrameQueues(video, audio, m_transcodeDriven ? nullptr : GetWakeEvent(),
                      m_stitcher == nullptr);
    // The inputs are wired when the known programs reach the expected count. With a count of 2,
    // the call for the first program leaves the stitcher alone and the call for the second passes
    // both queues.
    if (m_stitcher != nullptr && static_cast<int32_t>(m_programs.size()) == m_stitcherInputs) {
        std::vector<KXPlayerFrameQueue*> inputs;
        int32_t soundInput = -1;
        for (auto& entry : m_programs) {
            // The composed output carries the sound of its first program with sound: the
            // stitched pictures follow that program's clock, or the sound would start late by
            // as much as the program's first picture lies after zero.
            if (soundInput < 0 && entry.second->audioDecoded != nullptr) {
                soundInput = static_cast<int32_t>(inputs.size());
            }
            // An input's index is the program's place in m_programs. StepPrograms and
            // CheckDrainEnd count the same way when they mark an input finished, so the three
            // loops must keep the same order.
            inputs.push_back(entry.second->videoDecoded);
        }
        m_stitcher->SetQueues(inputs.data(), static_cast<int32_t>(inputs.size()), m_stitcherOutput);
        m_stitcher->SetTimeBase(soundInput);
    }
    return 0;
}

// Creates an unknown program on demand, so naming an id is enough to make it exist. Code that must
// not bring a removed program back uses FindProgram instead.
KXPlayerProgram* KXPlayerRenderEngine::GetProgram(int32_t id) {
    if (id == -1) {
        return m_defaultProgram.get();
    }
    auto found = m_programs.find(id);
    if (found != m_programs.end()) {
        return found->second.get();
    }
    auto program = std::make_unique<KXPlayerProgram>(this, id);
    program->CopySettings(*m_defaultProgram);
    // These settings are held by the engine, not taken from the template's copy, so a program that
    // appears late still gets the current values.
    program->SetLatencyMode(m_latencyMode);
    program->sourceHandlesSpeed = m_sourceHandlesSpeed;
    program->syncMode = m_syncMode;
    program->clearOnStarvation = m_clearOnStarvation;
    // A snapshot or picture capture asked of all programs before any was known (a thumbnail
    // job asks before it starts) goes to the first program that appears.
    if (m_defaultProgram->jpegPath[0] != 0) {
        std::memcpy(program->jpegPath, m_defaultProgram->jpegPath, sizeof(program->jpegPath));
        program->jpegUserValue = m_defaultProgram->jpegUserValue;
        // Handed over, not shared: clearing the template keeps the next new program from taking
        // the same snapshot. The picture record below is passed on in the same way.
        m_defaultProgram->jpegPath[0] = 0;
    }
    if (m_defaultProgram->pictureRecord != nullptr) {
        program->pictureRecord = m_defaultProgram->pictureRecord;
        m_defaultProgram->pictureRecord = nullptr;
    }
    // Fetched before the move, which empties the local pointer. The object itself stays where it
    // is, so the address remains valid until DestroyProgram erases the entry.
    KXPlayerProgram* raw = program.get();
    {
        // OnMasterClock walks the programs from another thread.
        KXWMutexGuard guard(&m_adapterLock);
        m_programs.emplace(id, std::move(program));
    }
    return raw;
}

KXPlayerProgram* KXPlayerRenderEngine::FindProgram(int32_t id) {
    auto found = m_programs.find(id);
    return found != m_programs.end() ? found->second.get() : nullptr;
}

// A negative id means the first known program here, and the default one only when there is none.
// GetProgram(-1) differs: it returns the default program even when others exist.
KXPlayerProgram* KXPlayerRenderEngine::FirstOrDefault(int32_t id) {
    if (id >= 0) {
        return GetProgram(id);
    }
    return m_programs.empty() ? m_defaultProgram.get() : m_programs.begin()->second.get();
}

void KXPlayerRenderEngine::OnMasterClock(int64_t pts, int32_t rate) {
    // Takes the adapter lock and not m_passLock, so a clock update does not have to wait for a
    // whole pass. GetProgram and DestroyProgram change the map under this same lock.
    KXWMutexGuard guard(&m_adapterLock);
    for (auto& entry : m_programs) {
        entry.second->SetMasterClock(pts, rate);
    }
}

void KXPlayerRenderEngine::SetSyncMode(int32_t program, int32_t mode) {
    // The programs read the mode and the clock state it clears all through a pass, without a
    // lock of their own: the change waits for the pass to end, as ForgetQueues does. A new
    // program is added under the adapter lock, so it is made before that lock is taken here.
    std::lock_guard<std::mutex> pass(m_passLock);
    // A negative id addresses all programs. Any other id is created here if needed, while the
    // adapter lock is still free for GetProgram to take.
    KXPlayerProgram* one = program < 0 ? nullptr : GetProgram(program);
    KXWMutexGuard guard(&m_adapterLock);
    if (one == nullptr) {
        // Remembered for programs that are made later; setting the mode of a single program leaves
        // this value alone.
        m_syncMode = mode;
        for (auto& entry : m_programs) {
            entry.second->SetSyncMode(mode);
        }
    } else {
        one->SetSyncMode(mode);
    }
}

void KXPlayerRenderEngine::SetLatencyModeAll(int32_t mode) {
    // Stored on the engine as well as on the programs, because GetProgram applies the engine's
    // value to new ones.
    m_latencyMode = mode;
    m_defaultProgram->SetLatencyMode(mode);
    for (auto& entry : m_programs) {
        entry.second->SetLatencyMode(mode);
    }
}

void KXPlayerRenderEngine::SetDropAudio(int32_t program, int32_t value) {
    GetProgram(program)->dropAudio = value;
}

void KXPlayerRenderEngine::PostDecoderReport(const char* codec, int32_t larger, int32_t smaller) {
    if (m_replies == nullptr) {
        return;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 0x40000047, static_cast<uint32_t>(KXPlayerNextSequence()), 2, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    // Counts the terminator, so a three-letter name fills 4 bytes and the first number starts at
    // offset 4.
    const int32_t n = static_cast<int32_t>(std::strlen(codec)) + 1;
    std::memcpy(msg.payload, codec, static_cast<size_t>(n));
    // The name was copied past the writer's back. Without moving its position, the numbers below
    // would overwrite the name.
    KXWByteBufferSeek(n, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(larger), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(smaller), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(-3), &out);
    KXPlayerMsgEndPayload(&msg, &out);
    m_replies->Put(&msg);
}

void KXPlayerRenderEngine::SetMasterClockSink(KXPlayerRenderAVSyncDelegate* sink) {
    KXWMutexGuard guard(&m_adapterLock);
    m_masterSink = sink;
}

int KXPlayerRenderEngine::WaitForWork() {
    KXWEvent* wake = GetWakeEvent();
    // The event stays locked from the idle test to the wait, so a signal sent under that lock
    // cannot fall between them and be lost. IsIdle and GetWaitTimeout each take and release
    // m_passLock inside it: event lock first, pass lock second.
    KXWEventLock(wake);
    if (IsIdle() && m_worker.IsRunning()) {
        const int64_t timeout = m_worker.GetWaitTimeout();
        if (timeout < 0) {
            KXWEventWait(wake);
        } else {
            KXWEventTimedWait(static_cast<int>(timeout), wake);
        }
    }
    KXWEventUnlock(wake);
    return 0;
}

// ---- posting -----------------------------------------------------------------------------------

int KXPlayerRenderEngine::PostToComponent(KXPlayerMsg* msg, int await) {
    // Nothing is awaited when there is no component; the caller sees -1.
    if (m_component == nullptr) {
        return -1;
    }
    const int result = m_component->Put(msg);
    // A message that did not go out is not counted, since no reply to it can come. The type and
    // sequence stored here are what HandleComponentReply compares, so a second awaited post
    // replaces the first as the one being waited for.
    if (result == 0 && await) {
        m_awaitedType = static_cast<int32_t>(msg->id);
        m_awaitedSequence = static_cast<int32_t>(msg->arg);
        ++m_repliesExpected;
    }
    return result;
}

// The payload is two 32-bit numbers, the program id and the mode; the stop, flush and reposition
// code passes -1 as the id. With await set, the reply to message 27 advances the current
// operation.
int KXPlayerRenderEngine::PostRenderMode(int32_t program, int32_t mode, int await) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 27, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &out);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(mode), &out);
    KXPlayerMsgEndPayload(&msg, &out);
    return PostToComponent(&msg, await);
}

// Sends a command back as its own answer. The id and the sequence number in arg stay as they came,
// which ties the answer to the request.
void KXPlayerRenderEngine::Echo(const KXPlayerMsg& msg) {
    if (m_replies != nullptr) {
        m_replies->Put(&msg);
    }
}

// Nothing is awaited for a forwarded message. Unless its reply is an id 16 report or happens to
// match an awaited one, HandleComponentReply ignores it.
void KXPlayerRenderEngine::Forward(const KXPlayerMsg& msg) {
    if (m_component != nullptr) {
        m_component->Put(&msg);
    }
}

void KXPlayerRenderEngine::Reply(uint32_t id, int32_t param, int32_t type) {
    if (m_replies != nullptr) {
        // Uses the sequence of the command that began the current operation, not of the message
        // handled last, because other messages may have passed in between.
        m_replies->Post(id, static_cast<uint32_t>(m_opSequence), param, type, 0);
    }
}

// Overwrites the pending operation completely, so Setup saves a draining stop before calling this.
// The command's type lands in m_opValue and its param in m_opParam.
void KXPlayerRenderEngine::BeginOperation(int32_t operation, const KXPlayerMsg& msg) {
    m_operation = operation;
    m_opSequence = static_cast<int32_t>(msg.arg);
    m_opPhase = 0;
    m_opFlags = 0;
    m_opValue = msg.type;
    m_opParam = msg.param;
    m_repliesReceived = 0;
    m_repliesExpected = 0;
    // With type 0 nothing is awaited, so a late reply meant for an earlier operation is dropped.
    m_awaitedType = 0;
    m_awaitedSequence = 0;
}

// ---- the pass ----------------------------------------------------------------------------------

int KXPlayerRenderEngine::TakeCommand(KXPlayerMsg* msg) {
    // Returns 0 with the command in msg, -1 without a queue, and otherwise a failure code such as
    // -3 when nothing may be taken yet. The searches peek into msg, so its contents mean something
    // only after 0.
    if (m_commands == nullptr) {
        return -1;
    }
    // Out-of-order takes leave the other waiting commands in place.
    auto takeFirst = [this, msg](uint32_t id) {
        // The last argument of PeekAt is 0 to look at an entry and 1 to remove it. The entry is
        // identified first and then removed at the same index.
        const int count = m_commands->Count();
        for (int i = 0; i < count; ++i) {
            if (m_commands->PeekAt(msg, i, 0) == 0 && msg->id == id) {
                return m_commands->PeekAt(msg, i, 1);
            }
        }
        return -3;
    };
    // A stop goes first; the program descriptions it overtakes are counted for a draining one.
    {
        const int count = m_commands->Count();
        int32_t ahead = 0;
        for (int i = 0; i < count; ++i) {
            if (m_commands->PeekAt(msg, i, 0) != 0) {
                break;
            }
            if (msg->id == 4) {
                if (m_commands->PeekAt(msg, i, 1) != 0) {
                    break;
                }
                // For a queue holding 41, 14, 3 and 4, ahead is 2: commands 41 and 14 describe a
                // program, the play command 3 does not. StartStop turns this into the drain's
                // backlog, or discards it for an immediate stop.
                m_aheadOfTakenStop = ahead;
                return 0;
            }
            ahead += DescribesProgram(msg->id) ? 1 : 0;
        }
    }
    // With no operation pending, commands are taken strictly in order. While one is pending,
    // whatever is not picked out by the rules here stays in the queue.
    if (m_operation == kOpNone) {
        const int result = m_commands->Take(msg);
        // Taken in order (a drain set aside by a pause): the first description is one of those
        // that were ahead of the stop.
        if (result == 0 && m_stopBacklog > 0 && DescribesProgram(msg->id)) {
            --m_stopBacklog;
        }
        return result;
    }
    if (m_operation == kOpStop && m_renderState == kStateDraining) {
        // What was queued ahead of the stop is part of what it presents. Those descriptions come
        // before any queued after the stop, so the first one in the queue is always theirs.
        if (m_stopBacklog > 0) {
            // Finds the earliest description still waiting and counts it off. CheckDrainEnd does
            // not let the drain finish until this backlog is down to zero.
            const int count = m_commands->Count();
            for (int i = 0; i < count; ++i) {
                if (m_commands->PeekAt(msg, i, 0) == 0 && DescribesProgram(msg->id) &&
                    m_commands->PeekAt(msg, i, 1) == 0) {
                    --m_stopBacklog;
                    return 0;
                }
            }
            // Gone from the queue (the engine dropped them): nothing is left to wait for.
            m_stopBacklog = 0;
        }
        // Play, pause and command 1 are accepted during a drain, in this order of priority and not
        // in queue order: a pause queued before a play is taken after it.
        for (uint32_t id : {3u, 5u, 1u}) {
            if (takeFirst(id) == 0) {
                return 0;
            }
        }
    }
    return -3;
}

// TakeCommand counts a drain's backlog with this test and ForgetQueues corrects the count with it.
// Both must agree on the ids, or a drain would end early or wait for a description that never
// comes.
bool KXPlayerRenderEngine::DescribesProgram(uint32_t id) {
    return id == 10 || id == 14 || id == 15 || id == 40 || id == 41;
}

int KXPlayerRenderEngine::Step() {
    // A plain mutex, so nothing called during the pass may call back into a method that takes it,
    // such as IsIdle, SetSyncMode or ForgetQueues.
    std::lock_guard<std::mutex> pass(m_passLock);
    KXPlayerMsg msg;
    if (TakeCommand(&msg) == 0) {
        m_current = msg;
        HandleCommand(&msg);
    }
    if (m_displayAttached && m_componentReplies != nullptr && m_componentReplies->Take(&msg) == 0) {
        HandleComponentReply(&msg);
    }
    // Comes before the programs are stepped, so that a stop whose last reply has just arrived
    // resets them first and they do no further work.
    CompleteOperation();
    // An immediate stop has already destroyed the decoders; stepping the programs now would put
    // them back to work while the component is letting go.
    if (m_renderState != kStateStopped && !(m_operation == kOpStop && m_opParam == 0)) {
        StepPrograms();
    }
    // Checked after the step, because the step may have used up the last input. The second
    // CompleteOperation lets a drain without a display end within this same pass.
    if (m_operation == kOpStop && m_opParam == 1 && m_renderState == kStateDraining) {
        CheckDrainEnd();
        CompleteOperation();
    }
    return 0;
}

int KXPlayerRenderEngine::IsIdle() {
    std::lock_guard<std::mutex> pass(m_passLock);
    if (m_commands != nullptr && !m_commands->IsEmpty()) {
        return 0;
    }
    // A drain advances by checking queues and end marks on every pass, so the worker must not go
    // to sleep during it.
    if (m_renderState == kStateDraining) {
        return 0;
    }
    if (m_displayAttached && m_componentReplies != nullptr && !m_componentReplies->IsEmpty()) {
        return 0;
    }
    for (auto& entry : m_programs) {
        if (!entry.second->IsIdle()) {
            return 0;
        }
    }
    // A stitcher that is not blocked can still make progress, even when the programs themselves
    // have nothing to do.
    if (m_stitcher != nullptr && !m_stitcher->IsBlocked()) {
        return 0;
    }
    return 1;
}

void KXPlayerRenderEngine::ReadState(KXPlayerProgram* program, KXPlayerRenderState* state) {
    // Filling with 0xFF makes the signed fields read -1, which the code treats as unknown. Without
    // a display or an adapter the state stays like that.
    std::memset(state, 0xFF, sizeof(*state));
    KXPlayerRenderAdapter* adapter = m_adapter.load();
    if (m_displayAttached && adapter != nullptr) {
        adapter->GetRenderState(program->id, state);
    }
}

void KXPlayerRenderEngine::StepPrograms() {
    int32_t index = 0;
    for (auto& entry : m_programs) {
        KXPlayerProgram* program = entry.second.get();
        // A stop that began during this pass (a stitcher failure) ends the programs' steps.
        if (m_operation == kOpStop && m_opParam == 0) {
            break;
        }
        if (program->active) {
            StepProgram(program);
            if (m_stitcher != nullptr && program->stitch && program->IsDrained()) {
                m_stitcher->MarkInputFinished(index);
            }
        }
        // Inactive programs are counted too, because the index stands for a stitcher input and not
        // for a place among the active ones.
        ++index;
    }
}

void KXPlayerRenderEngine::StepProgram(KXPlayerProgram* program) {
    // This first reading serves the clock and the decoding. The state is read again before
    // anything is released, since time has passed and the program may have started meanwhile.
    KXPlayerRenderState state;
    ReadState(program, &state);
    {
        // Programs that follow an external clock take it from the first program that does not.
        KXWMutexGuard guard(&m_adapterLock);
        if (program->syncMode != 3) {
            for (auto& entry : m_programs) {
                if (entry.second->syncMode == 3 && entry.second.get() != program) {
                    entry.second->SetMasterClock(state.shownVideoPts, program->VideoClockRate());
                }
            }
        }
    }
    // Sound is decoded when there is a display or a transcoder to take it, with two steps for each
    // picture step. Otherwise TrimAudio takes the place of decoding.
    if (m_displayAttached || m_transcodeDriven) {
        program->DecodeAudio(state);
        program->DecodeAudio(state);
    } else {
        program->TrimAudio();
    }
    program->DecodeVideo(state);
    // Zero and the unknown value -1 are not passed on. The delegate is called with m_passLock held
    // and must not enter methods that take it.
    if (state.shownVideoPts > 0 && m_ptsDelegate != nullptr) {
        m_ptsDelegate->OnRenderPTS(program->id, state.shownVideoPts);
    }
    // While a queue change awaits its reply, the post-process is left alone, because the queues it
    // works on are about to be replaced.
    if (program->postProcess != nullptr && m_operation != kOpQueues) {
        program->postProcess->Step();
        KXPlayerMsgQueue* events = program->postProcess->GetEventQueue();
        KXPlayerMsg event;
        // One event per step is passed on to the reply queue; further ones wait for later passes.
        if (events != nullptr && events->Take(&event) == 0) {
            Echo(event);
        }
    }
    // Retries the switch that SwapPostProcessQueues put off until the processed sound was played.
    // It needs a free operation slot, because with a display the switch is an operation itself.
    if (m_operation == kOpNone && SwitchBackDue(program) && !SwitchBackWaits(program)) {
        SwapPostProcessQueues(program);
    }
    if (m_stitcher != nullptr) {
        // Runs within the step of each active program, so two active programs give the stitcher
        // two turns in a pass.
        const int result = m_stitcher->Process();
        if (result < 0) {
            m_stopBacklog = 0;
            // A drain that can no longer produce output is ended here and its stop command
            // answered with -1. No component reply is waited for.
            if (m_operation == kOpStop && m_opParam == 1) {
                m_renderState = kStateStopped;
                Reply(4, -1, m_opValue);
                m_operation = kOpNone;
            } else {
                // Outside a drain the engine begins an immediate stop of its own. The message has
                // param 0, so StepPrograms leaves its loop and later passes skip the programs.
                // Message 13 with -1 reports the failure under a fresh sequence number.
                KXPlayerMsg stop;
                KXPlayerMsgInit(&stop, 4, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0, 0);
                // A drain set aside by a set-up must not be resumed once this stop is complete.
                m_heldStop.valid = 0;
                BeginOperation(kOpStop, stop);
                StopNow();
                if (m_replies != nullptr) {
                    m_replies->Post(13, static_cast<uint32_t>(KXPlayerNextSequence()), -1, 0, 0);
                }
            }
        } else if (program->stitch) {
            program->SendEndOfStream();
        }
    }
    program->NoteFirstPts(1);
    program->NoteFirstPts(2);
    if (m_displayAttached && !program->started) {
        program->TryStart(m_startRule, m_renderState == kStateDraining, state);
    }
    if (program->started && !program->firstPictureReported && m_renderEnabled &&
        m_replies != nullptr) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, 16, static_cast<uint32_t>(KXPlayerNextSequence()), 4, 0, 0);
        KXWByteBuffer out;
        KXPlayerMsgBeginPayload(&msg, &out);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(program->id), &out);
        KXPlayerMsgEndPayload(&msg, &out);
        // The flag is set only when the message was accepted; with a full queue the report is
        // tried again on the next pass.
        if (m_replies->Put(&msg) == 0) {
            program->firstPictureReported = 1;
            // On top of the report for each program, the very first one of the engine is followed
            // by a message with the tick count. It has its own flag, set in the same way.
            if (!m_firstPictureReported) {
                KXPlayerMsgInit(&msg, 0x40000047, static_cast<uint32_t>(KXPlayerNextSequence()), 1,
                                0, 0);
                KXPlayerMsgBeginPayload(&msg, &out);
                KXWByteBufferPutU64BE(KXWGetTickCount(), &out);
                KXPlayerMsgEndPayload(&msg, &out);
                if (m_replies->Put(&msg) == 0) {
                    m_firstPictureReported = 1;
                }
            }
        }
    }
    if (m_statisticsOn && program->started) {
        program->UpdateStatistics();
    }
    if (m_displayAttached) {
        ReadState(program, &state);
        // During a flush nothing is released, as the render queues are about to be cleared.
        if (program->started && m_operation != kOpFlush) {
            // A paused engine keeps its frames, and so does one waiting for a reposition, whose
            // queues still hold frames from before it.
            if (m_operation != kOpReposition && m_renderState != kStatePaused) {
                program->ReleaseAudio(0, state);
                program->ReleaseVideo(0, state);
            }
            if (m_renderState == kStatePlaying || m_renderState == kStateDraining) {
                ReportTime(program, state);
            }
        }
        // Draining is left out on purpose: queues running empty are then the expected end and not
        // a sign of missing input.
        if (program->started && m_renderState != kStatePaused && m_renderState != kStateDraining &&
            m_operation != kOpFlush && m_operation != kOpReposition) {
            program->CheckStarvation(state);
        }
        if (program->started && m_renderState != kStatePaused) {
            program->DropAudioOverflow(state);
        }
    }
    program->SaveSnapshots();
}

void KXPlayerRenderEngine::ReportTime(KXPlayerProgram* program, const KXPlayerRenderState& state) {
    const int64_t c = state.shownAbsoluteMs;
    // In mode 0 the absolute time is the only value of interest, so without one there is nothing
    // to report.
    if (c == -1 && m_timeReportMode == 0) {
        return;
    }
    int64_t d = 0;
    const int32_t rate = program->VideoClockRate();
    if (m_timeReportMode == 1 && rate >= 1 && state.shownVideoPts >= 1 &&
        program->firstVideoPts >= 0) {
        // Position in milliseconds since the first picture. With a clock rate of 90000, a first
        // pts of 180000 and a shown pts of 225000, it is 45000 * 1000 / 90000 = 500.
        d = (state.shownVideoPts - program->firstVideoPts) * 1000 / rate;
    }
    // The sign of the play direction, which lets the step tests below also work backwards: going
    // from 2600 to 2000 gives (2000 - 2600) * -1 = 600, enough for a report.
    const int64_t e =
        (program->speedDen != 0 && static_cast<double>(program->speedNum) / program->speedDen > 0)
            ? 1
            : -1;
    // The first positive absolute time and the first nonzero position go out at once; after that
    // either value must have advanced by the step.
    const bool report =
        (c >= 1 && (!m_absoluteReported || (c - m_lastAbsolute) * e >= kTimeReportStepMs)) ||
        (!m_positionReported && d != 0) || (d - m_lastPosition) * e >= kTimeReportStepMs;
    if (!report || m_replies == nullptr) {
        return;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 16, static_cast<uint32_t>(KXPlayerNextSequence()), 1, 0, 0);
    KXWByteBuffer out;
    KXPlayerMsgBeginPayload(&msg, &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(c), &out);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(d), &out);
    KXPlayerMsgEndPayload(&msg, &out);
    // The last values move on only when the message was accepted. After a failed put the
    // difference stays large enough and the report is repeated.
    if (m_replies->Put(&msg) == 0) {
        if (c >= 1) {
            m_absoluteReported = 1;
        }
        if (d != 0) {
            m_positionReported = 1;
        }
        m_lastAbsolute = c;
        m_lastPosition = d;
    }
}

void KXPlayerRenderEngine::CheckDrainEnd() {
    // A program announced just before the stop is not set up yet: its input has not ended.
    if (m_stopBacklog > 0) {
        return;
    }
    // Two separate questions: drained says the active programs have used up their input, presented
    // says that nothing produced from it is still on its way out.
    bool drained = true;
    bool presented = true;
    int32_t index = 0;
    for (auto& entry : m_programs) {
        KXPlayerProgram* program = entry.second.get();
        if (!program->active) {
            ++index;
            continue;
        }
        program->SendEndOfStream();
        if (!program->IsDrained()) {
            drained = false;
        } else {
            // Without a display nobody plays the processed frames or empties the render queues, so
            // those two checks apply only when one is attached.
            if (m_displayAttached && program->postProcess != nullptr &&
                !program->postProcess->IsFinished()) {
                presented = false;
            }
            // Marking the input finished gives the stitcher something to do, so presented is
            // withdrawn for this pass and the question is asked again on the next.
            if (m_stitcher != nullptr && !m_stitcher->IsWaiting()) {
                m_stitcher->MarkInputFinished(index);
                presented = false;
            }
            if (m_displayAttached &&
                ((program->videoRender != nullptr && program->videoRender->Count() > 0) ||
                 (program->audioRender != nullptr && program->audioRender->Count() > 0))) {
                presented = false;
            }
        }
        ++index;
    }
    if (!drained) {
        return;
    }
    // Runs once per drain, guarded by the drained bit. It sets 1 + 4 + 8 = 13; only the component
    // bit is then missing from the 15 that completes the stop.
    if ((m_opFlags & kFlagDrained) == 0) {
        m_opFlags |= kFlagDrained | kFlagPostProcess | kFlagStitcher;
        for (auto& entry : m_programs) {
            if (entry.second->active && entry.second->postProcess != nullptr) {
                entry.second->postProcess->FinishInput();
            }
        }
        if (m_stitcher != nullptr) {
            m_stitcher->SetDraining(1);
        }
    }
    if (!presented || (m_opFlags & kFlagComponent) != 0) {
        return;
    }
    if (!m_displayAttached) {
        m_opFlags |= kFlagComponent;
    } else if (m_awaitedType != 27) {
        // While the reply to message 27 is outstanding the awaited type keeps this branch closed,
        // so the request is not posted again on each pass. After the reply the component bit ends
        // the method earlier.
        m_repliesExpected = 0;
        m_repliesReceived = 0;
        PostRenderMode(-1, 5, 1);
    }
}

void KXPlayerRenderEngine::CompleteOperation() {
    switch (m_operation) {
        case kOpSetup:
            if (m_opFlags & kFlagComponent) {
                m_operation = kOpNone;
                // The set-up is answered only now, when the component has replied to the posts for
                // its programs, so the sender can count on them being in place.
                Echo(m_savedSetup);
                if (m_heldStop.valid) {
                    // The drain goes on with the program just set up among those it presents.
                    m_operation = m_heldStop.operation;
                    m_opSequence = m_heldStop.sequence;
                    m_opPhase = m_heldStop.phase;
                    m_opFlags = m_heldStop.flags;
                    m_opValue = m_heldStop.value;
                    m_opParam = m_heldStop.param;
                    m_renderState = m_heldStop.renderState;
                    // The awaited reply is forgotten along with the counters, which lets
                    // CheckDrainEnd post its own request to the component when the resumed drain
                    // gets that far.
                    m_repliesExpected = m_repliesReceived = 0;
                    m_awaitedType = m_awaitedSequence = 0;
                    m_heldStop.valid = 0;
                }
            }
            break;
        case kOpStop:
            if ((m_opFlags & kFlagsAll) == kFlagsAll) {
                for (auto& entry : m_programs) {
                    KXPlayerProgram* program = entry.second.get();
                    program->active = 0;
                    if (m_statisticsOn) {
                        program->ReportLowRateRatio();
                    }
                    // The stop picture is saved while the decoders and queues still exist; the
                    // three calls after it take them away.
                    program->SaveStopPicture();
                    program->DestroyDecoders(0);
                    ReleaseRenderQueues(program);
                    program->Reset();
                }
                m_renderState = kStateStopped;
                // Answered only after the programs are reset, so whoever receives it finds their
                // decoders and render queues gone.
                Reply(4, 0, m_opValue);
                m_operation = kOpNone;
                m_awaitedType = m_awaitedSequence = 0;
                m_stopBacklog = 0;
            }
            break;
        case kOpFlush:
            if (m_opFlags & kFlagComponent) {
                Reply(17, 0, m_opValue);
                m_operation = kOpNone;
            }
            break;
        case kOpReposition:
            if (m_opFlags & kFlagComponent) {
                Reply(6, 0, m_opValue);
                m_operation = kOpNone;
            }
            break;
        default:
            break;
    }
}

void KXPlayerRenderEngine::ReleaseRenderQueues(KXPlayerProgram* program) {
    // Goes first, because it was given pointers to the queues that are released below.
    delete program->postProcess;
    program->postProcess = nullptr;
    // A render queue is owned by the program only when it differs from the decoded one. If they
    // are the same object it belongs to whoever supplied it and must not be deleted here.
    if (program->audioRender != nullptr && program->audioRender != program->audioDecoded) {
        program->audioRender->Release();
        delete program->audioRender;
    }
    // Back to the plain case, in which the component reads the decoded queue directly. It also
    // removes the pointer to the deleted queue.
    program->audioRender = program->audioDecoded;
    if (program->videoRender != nullptr && program->videoRender != program->videoDecoded) {
        program->videoRender->Release();
        delete program->videoRender;
    }
    program->videoRender = program->videoDecoded;
}

void KXPlayerRenderEngine::DestroyProgram(KXPlayerProgram* program) {
    ReleaseRenderQueues(program);
    program->DestroyDecoders(1);
    // The lock keeps OnMasterClock from walking the map during the erase. The entry owns the
    // program, so the argument is invalid afterwards, and callers must not be iterating over
    // m_programs.
    KXWMutexGuard guard(&m_adapterLock);
    m_programs.erase(program->id);
}

void KXPlayerRenderEngine::ForgetQueues(const MBUFFER* videoPackets, const MBUFFER* audioPackets,
                                        const KXPlayerFrameQueue* videoFrames,
                                        const KXPlayerFrameQueue* audioFrames) {
    // Null never matches; otherwise a call that passes null for some queues would hit any program
    // lacking one.
    auto named = [&](const void* queue) {
        return queue != nullptr && (queue == videoPackets || queue == audioPackets ||
                                    queue == videoFrames || queue == audioFrames);
    };
    auto holds = [&](const KXPlayerProgram& program) {
        return named(program.videoPackets) || named(program.audioPackets) ||
               named(program.videoDecoded) || named(program.audioDecoded) ||
               named(program.videoRender) || named(program.audioRender);
    };
    // Waits for the running pass. When the method returns, no program holds the named queues and
    // no waiting command 41 names them, so the caller can free them.
    std::lock_guard<std::mutex> pass(m_passLock);
    for (auto& entry : m_programs) {
        KXPlayerProgram* program = entry.second.get();
        if (holds(*program)) {
            // The program is emptied but stays in the map, inactive, so its id remains known and
            // it can be given new queues.
            program->active = 0;
            program->DestroyDecoders(0);
            ReleaseRenderQueues(program);
            program->Reset();
        }
    }
    // The default program is the template of new ones: it keeps its settings.
    KXPlayerProgram* fallback = m_defaultProgram.get();
    if (fallback != nullptr && holds(*fallback)) {
        fallback->active = 0;
        fallback->DestroyDecoders(0);
        ReleaseRenderQueues(fallback);
        // The pointers are cleared one by one instead of through Reset, which is used for the
        // ordinary programs above.
        fallback->videoPackets = fallback->audioPackets = nullptr;
        fallback->videoDecoded = fallback->audioDecoded = nullptr;
        fallback->videoRender = fallback->audioRender = nullptr;
    }
    if (m_commands == nullptr) {
        return;
    }
    KXPlayerMsg msg;
    // Descriptions seen so far, dropped ones too: the first m_stopBacklog are a drain's backlog.
    int32_t rank = 0;
    int32_t droppedFromBacklog = 0;
    // The index moves on only past messages that stay. Removing one brings the next message to the
    // same index.
    for (int i = 0; m_commands->PeekAt(&msg, i, 0) == 0;) {
        // The rank rises only for descriptions. With a backlog of 2 and the queue 41 (stale), 14,
        // 41 (stale), the ranks are 0, 1 and 2: both stale ones go, but only the first reduces the
        // backlog, to 1.
        const bool backlog = DescribesProgram(msg.id) && rank++ < m_stopBacklog;
        if (msg.id != 41) {
            ++i;
            continue;
        }
        KXWByteBuffer in;
        KXPlayerMsgReadPayload(&msg, &in);
        readI32(&in);
        bool stale = false;
        for (int k = 0; k < 4 && !KXWByteBufferOverrun(&in); ++k) {
            // The read stands first in the condition so that it happens on every round. With the
            // operands swapped, the reading position would stop moving after the first match.
            stale = named(fromAddress<void>(readI64(&in))) || stale;
        }
        if (stale) {
            m_commands->PeekAt(nullptr, i, 1);
            droppedFromBacklog += backlog ? 1 : 0;
        } else {
            ++i;
        }
    }
    // Subtracted after the loop, since the rank comparison needs the original count throughout.
    m_stopBacklog -= droppedFromBacklog;
}

// ---- commands ----------------------------------------------------------------------------------

void KXPlayerRenderEngine::StopNow() {
    // Marks the drain stages as done without going through them, so that only the component's part
    // is left to wait for.
    m_opFlags |= kFlagDrained | kFlagPostProcess | kFlagStitcher;
    if (m_displayAttached) {
        m_repliesExpected = 0;
        m_repliesReceived = 0;
        PostRenderMode(-1, 4, 1);
    } else {
        m_opFlags |= kFlagComponent;
    }
    // The decoders go at once, but the render queues stay until CompleteOperation has the
    // component's reply, as it may still be reading from them.
    for (auto& entry : m_programs) {
        entry.second->DestroyDecoders(1);
    }
}

void KXPlayerRenderEngine::StartStop(const KXPlayerMsg& msg) {
    BeginOperation(kOpStop, msg);
    // A new stop replaces one set aside by a pause and one held by a set-up; neither may be
    // resumed after it.
    m_deferred.valid = 0;
    m_heldStop.valid = 0;
    // Draining relies on output being played, which a pause prevents, so a stop that arrives while
    // paused is carried out immediately whatever its param says.
    if (msg.param == 1 && m_renderState != kStatePaused) {
        m_renderState = kStateDraining;
        m_stopBacklog = m_aheadOfTakenStop;
    } else {
        // An immediate stop leaves what it overtook for after it.
        m_stopBacklog = 0;
        StopNow();
    }
}

void KXPlayerRenderEngine::Play(KXPlayerMsg* msg) {
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(msg, &in, 32);
    // The payload gives a position, two fields that are read only to get past them, and the speed
    // as numerator and denominator. A negative position means play on from here, zero or more is a
    // seek.
    const int64_t position = readI64(&in);
    readI64(&in);
    readI32(&in);
    const int32_t num = readI32(&in);
    const int32_t den = readI32(&in);
    bool droppedDeferred = false;
    // A pause had interrupted a drain. Playing on resumes that drain exactly where it was; a seek
    // makes the old ending pointless, so it is dropped together with its backlog.
    if (m_deferred.valid) {
        if (position < 0) {
            m_operation = m_deferred.operation;
            m_opSequence = m_deferred.sequence;
            m_opPhase = m_deferred.phase;
            m_opFlags = m_deferred.flags;
            m_opValue = m_deferred.value;
            m_opParam = m_deferred.param;
            m_renderState = kStateDraining;
        } else {
            m_renderState = kStatePlaying;
            droppedDeferred = true;
            m_stopBacklog = 0;
        }
        m_deferred.valid = 0;
    } else {
        m_renderState = kStatePlaying;
    }
    // A zero in either half means that no speed was given: the present one is kept and the
    // programs are only resynchronised.
    if (num != 0 && den != 0) {
        m_defaultProgram->SetSpeed(num, den);
        for (auto& entry : m_programs) {
            entry.second->SetSpeed(num, den);
        }
    } else {
        for (auto& entry : m_programs) {
            entry.second->Resync(0, droppedDeferred ? 1 : 0);
        }
    }
    if (position >= 0) {
        // After a seek, pictures that depend on earlier ones cannot be decoded until a key frame
        // arrives.
        for (auto& entry : m_programs) {
            entry.second->waitingForKeyFrame = 1;
        }
    }
    if (m_displayAttached) {
        // Not awaited: a play is answered straight away and does not occupy the operation slot.
        PostRenderMode(-1, 2, 0);
    }
    // The command's param carries the engine's part flags, but the engine reads an answer's param
    // as its result: an echo of them would leave the start waiting for ever, and every report
    // of the source (its end too) would wait behind it.
    KXPlayerMsg done = *msg;
    done.param = 0;
    Echo(done);
}

void KXPlayerRenderEngine::Pause(KXPlayerMsg* msg) {
    // Only a draining stop can be interrupted here, because TakeCommand hands out a pause either
    // with no operation pending or during a drain. Its whole state is kept for a later play.
    if (m_operation == kOpStop && m_renderState == kStateDraining) {
        m_deferred = DeferredStop{1,         m_operation, m_opSequence, m_opPhase,
                                  m_opFlags, m_opValue,   m_opParam,    m_renderState};
    }
    // Freeing the slot lets later commands be taken in order while paused.
    m_operation = kOpNone;
    m_renderState = kStatePaused;
    // Like a play, a pause carries the engine's part flags in its param: the answer says 0, or
    // the engine would take the pause as failed and never finish closing the program.
    KXPlayerMsg done = *msg;
    done.param = 0;
    Echo(done);
}

void KXPlayerRenderEngine::Setup(KXPlayerMsg* msg) {
    // Only a set-up that was queued ahead of a draining stop is taken during the drain: the stop
    // waits for it and then goes on.
    if (m_operation == kOpStop && m_renderState == kStateDraining) {
        m_heldStop = DeferredStop{1,         m_operation, m_opSequence, m_opPhase,
                                  m_opFlags, m_opValue,   m_opParam,    m_renderState};
    }
    BeginOperation(kOpSetup, *msg);
    // Kept whole, because the answer goes out in a later pass when the component has replied.
    m_savedSetup = *msg;
    m_setupParam = msg->param;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(msg, &in);
    const int32_t n = readI32(&in);
    // One sequence number is shared by the messages for all named programs, so a single awaited
    // pair matches each reply and only their number has to be counted.
    const uint32_t sequence = static_cast<uint32_t>(KXPlayerNextSequence());
    bool first = true;
    // The count comes from the payload and may be larger than what follows; the overrun test ends
    // the loop at the real end of the data.
    for (int32_t i = 0; i < n && !KXWByteBufferOverrun(&in); ++i) {
        const int32_t id = readI32(&in);
        if (KXWByteBufferOverrun(&in)) {
            break;
        }
        KXPlayerProgram* program = GetProgram(id);
        KXPlayerMsg out;
        if (msg->param == 0 || msg->param == 2) {
            program->active = 1;
            program->firstPictureReported = 0;
            KXPlayerMsgInit(&out, 15, sequence, msg->param, program->displayMode.mode, 0);
            KXWByteBuffer body;
            KXPlayerMsgBeginPayload(&out, &body);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(id), &body);
            // The decoded queue decides whether the stream exists, but the address sent is the
            // render queue, which may hold post-processed sound. An absent stream is sent as 0.
            KXWByteBufferPutU64BE(program->videoDecoded != nullptr
                                      ? reinterpret_cast<uintptr_t>(program->videoRender)
                                      : 0,
                                  &body);
            KXWByteBufferPutU64BE(program->audioDecoded != nullptr
                                      ? reinterpret_cast<uintptr_t>(program->audioRender)
                                      : 0,
                                  &body);
            const int32_t length =
                std::min<int32_t>(std::max(program->displayMode.length, 0), 512 - 24);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(length), &body);
            KXPlayerMsgEndPayload(&out, &body);
            // The bytes are appended behind the finished payload, so the message length has to be
            // raised by hand afterwards.
            std::memcpy(out.payload + out.length, program->displayMode.bytes,
                        static_cast<size_t>(length));
            out.length += length;
        } else if (msg->param == 1) {
            // Param 1 removes the program. Its decoding ends here, but with a display the object
            // lives until the reply to message 27, when HandleComponentReply destroys it.
            program->active = 0;
            program->DestroyDecoders(1);
            KXPlayerMsgInit(&out, 27, sequence, 0, 0, 0);
            KXWByteBuffer body;
            KXPlayerMsgBeginPayload(&out, &body);
            KXWByteBufferPutU32BE(static_cast<uint32_t>(id), &body);
            KXWByteBufferPutU32BE(4, &body);
            KXPlayerMsgEndPayload(&out, &body);
        } else {
            continue;
        }
        if (!m_displayAttached) {
            // With no component involved, the set-up or removal is finished within this pass.
            m_opFlags |= kFlagComponent;
            if (msg->param == 1) {
                DestroyProgram(program);
            }
            continue;
        }
        if (first) {
            m_awaitedType = static_cast<int32_t>(out.id);
            m_awaitedSequence = static_cast<int32_t>(sequence);
            first = false;
        }
        // A post that fails is not counted: the operation completes on the replies that come.
        if (m_component != nullptr && m_component->Put(&out) == 0) {
            ++m_repliesExpected;
        }
    }
    // Nothing to wait for (no program named, or no post went out): done at once.
    if (m_repliesExpected == 0) {
        m_opFlags |= kFlagComponent;
    }
}

void KXPlayerRenderEngine::Reposition(KXPlayerMsg* msg) {
    // Flushed before the operation begins. The render queues are cleared later, when the component
    // has answered the mode request and is no longer expected to be taking frames.
    for (auto& entry : m_programs) {
        entry.second->Flush();
        entry.second->SetSpeed(msg->param, msg->type);
    }
    BeginOperation(kOpReposition, *msg);
    // Phase 1 waits for the reply to message 27, phase 2 for the reply to message 17.
    // HandleComponentReply makes the change from one to the other.
    m_opPhase = 1;
    if (m_displayAttached) {
        PostRenderMode(-1, 2, 1);
    } else {
        m_opFlags |= kFlagComponent;
    }
}

void KXPlayerRenderEngine::FlushAll(KXPlayerMsg* msg) {
    for (auto& entry : m_programs) {
        entry.second->Flush();
    }
    // Same two phases as a reposition, but the speed is left alone and the time reports start
    // over.
    BeginOperation(kOpFlush, *msg);
    if (m_displayAttached) {
        m_opPhase = 1;
        PostRenderMode(-1, 2, 1);
    } else {
        m_opFlags |= kFlagComponent;
    }
}

bool KXPlayerRenderEngine::SwitchBackDue(const KXPlayerProgram* program) const {
    // True when the component still reads a separate queue of processed sound although no audio
    // option asks for one any more.
    return program->audioRender != nullptr && program->audioRender != program->audioDecoded &&
           (program->postProcess == nullptr || !program->postProcess->HasAudioOptions());
}

bool KXPlayerRenderEngine::SwitchBackWaits(const KXPlayerProgram* program) const {
    // Voice detection left on still passes sound into the queue, which then never empties: that
    // switch is not put off.
    return SwitchBackDue(program) && program->audioRender->Count() > 0 &&
           (program->postProcess == nullptr || program->postProcess->IsIdle());
}

void KXPlayerRenderEngine::SwapPostProcessQueues(KXPlayerProgram* program) {
    // Sound options switched off: the processed sound not yet played stays where the component
    // reads it, and the component is switched back to the decoded queue once it has played it
    // all (the pass checks); dropping that queue now would lose it.
    if (SwitchBackWaits(program)) {
        // Nothing is lost by returning: StepProgram asks again on later passes. With three
        // processed frames left and an idle post-process it waits; once the count is 0 it goes
        // ahead.
        return;
    }
    if (!program->SetupPostProcessQueues()) {
        // No routing change, but the post-process still needs the queues it works on: the first
        // option switched on may be voice detection alone, which keeps the decoded queue.
        if (program->postProcess != nullptr) {
            program->postProcess->SetQueues(program->videoDecoded, program->videoRender,
                                            program->audioDecoded, program->audioRender);
        }
        return;
    }
    // This is the queue the component will be told to read: the separate one while an audio option
    // is on, else the decoded one.
    KXPlayerFrameQueue* audio = program->audioRender;
    if (program->postProcess == nullptr || !program->postProcess->HasAudioOptions()) {
        audio = program->audioDecoded;
    }
    if (!m_displayAttached) {
        // No component to ask: the queues change at once.
        ApplyQueueSwap(program);
        return;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, 31, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0, 0);
    // The queues themselves are not changed yet. The component may go on reading the old one until
    // it answers, and only then does ApplyQueueSwap release it.
    BeginOperation(kOpQueues, msg);
    KXWByteBuffer body;
    KXPlayerMsgBeginPayload(&msg, &body);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program->id), &body);
    KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(program->videoDecoded), &body);
    KXWByteBufferPutU64BE(reinterpret_cast<uintptr_t>(audio), &body);
    KXPlayerMsgEndPayload(&msg, &body);
    PostToComponent(&msg, 1);
}

void KXPlayerRenderEngine::ApplyQueueSwap(KXPlayerProgram* program) {
    const bool needed = program->postProcess != nullptr && program->postProcess->HasAudioOptions();
    // The separate queue is freed only when no audio option needs it. When one has just been
    // switched on, this part is skipped and only the post-process is told of the queues.
    if (program->audioRender != program->audioDecoded && !needed) {
        if (program->audioRender != nullptr) {
            program->audioRender->Release();
            delete program->audioRender;
        }
        program->audioRender = program->audioDecoded;
        if (program->audioDecoded != nullptr) {
            // The decoded queue is read directly again, so it gets the wake event by the same rule
            // as in SetProgramFrameQueues.
            program->audioDecoded->SetProducerEvent(m_transcodeDriven ? nullptr : GetWakeEvent());
        }
    }
    program->videoRender = program->videoDecoded;
    if (program->postProcess != nullptr) {
        program->postProcess->SetQueues(program->videoDecoded, program->videoRender,
                                        program->audioDecoded, program->audioRender);
    }
}

void KXPlayerRenderEngine::AudioOption(KXPlayerMsg* msg) {
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(msg, &in);
    const int32_t id = readI32(&in);
    const int32_t option = msg->param;
    if (option == 4 || option == 6 || option == 8 || option == 9) {
        const int32_t value = readI32(&in);
        KXPlayerProgram* program = FirstOrDefault(id);
        // The post-process is created by the first option that is switched on. Switching an option
        // off when none exists changes nothing, so it returns.
        if (program->postProcess == nullptr) {
            if (value == 0) {
                return;
            }
            const KXPlayerMakers& makers = KXPlayerGetMakers();
            program->postProcess = makers.postProcess != nullptr ? makers.postProcess() : nullptr;
            if (program->postProcess == nullptr) {
                return;
            }
        }
        program->postProcess->SetOption(option, value);
        SwapPostProcessQueues(program);
        return;
    }
    if (option == 3) {
        readI32(&in);
        FirstOrDefault(id)->audioCopy = fromAddress<KXPlayerFrameQueue>(readI64(&in));
        Echo(*msg);
        return;
    }
    if (option == 7 || option == 13) {
        KXPlayerProgram* program = FirstOrDefault(id);
        program->displayMode.mode = readI32(&in);
        program->displayMode.length = 0;
        if (option == 13) {
            const int32_t length = readI32(&in);
            const int32_t at = KXWByteBufferGetPos(&in);
            // Bounded by the stated length, the 512-byte store and what the message holds. With a
            // stated length of 600, a message of 108 bytes and the data starting at 12, n is
            // min(600, 512, 96) = 96.
            const int32_t n = std::max(0, std::min<int32_t>({length, 512, msg->length - at}));
            std::memcpy(program->displayMode.bytes, msg->payload + at, static_cast<size_t>(n));
            program->displayMode.length = n;
        }
    }
    if (!m_displayAttached) {
        Echo(*msg);
        return;
    }
    // With a display the answer comes later: HandleComponentReply echoes the component's reply and
    // frees the slot.
    BeginOperation(kOpOption, *msg);
    PostToComponent(msg, 1);
}

void KXPlayerRenderEngine::HandleCommand(KXPlayerMsg* msg) {
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(msg, &in);
    switch (msg->id) {
        case 0:
            return;
        case 1: {
            KXPlayerProgram* program = FirstOrDefault(msg->type);
            char path[512];
            const int32_t n = readPath(*msg, path, sizeof(path));
            int32_t option = 0;
            // The option field is optional and follows the terminator. A path of 5 characters puts
            // it at offset 6, so the message must be at least 10 bytes long; a shorter one means
            // option 0.
            if (n + 1 + 4 <= msg->length) {
                KXWByteBufferSeek(n + 1, &in);
                option = readI32(&in);
            }
            // Option 1 is passed to the component with the program id placed in front, which moves
            // the original payload 4 bytes on. Other values keep the path on the program itself.
            if (option == 1) {
                KXPlayerMsg out = *msg;
                // Capped 4 bytes below the maximum to make room for the id; a full payload loses
                // its last bytes.
                const int32_t length = std::min(msg->length, kKXPlayerMsgPayloadMax - 4);
                KXWByteBuffer body;
                KXPlayerMsgBeginPayload(&out, &body);
                KXWByteBufferPutU32BE(static_cast<uint32_t>(program->id), &body);
                KXPlayerMsgEndPayload(&out, &body);
                std::memcpy(out.payload + 4, msg->payload, static_cast<size_t>(length));
                out.length = length + 4;
                Forward(out);
            } else {
                std::memcpy(program->jpegPath, path, sizeof(path));
                program->jpegUserValue = msg->value;
            }
            // The answer's param is its result: the open flags it came with would read as a
            // failure and leave the engine's open command waiting for ever.
            KXPlayerMsg ack = *msg;
            ack.param = 0;
            Echo(ack);
            return;
        }
        case 2:
            SetLatencyModeAll(msg->param);
            Echo(*msg);
            return;
        case 3:
            Play(msg);
            return;
        case 4:
            StartStop(*msg);
            return;
        case 5:
            Pause(msg);
            return;
        case 6:
            Reposition(msg);
            return;
        case 10: {
            KXPlayerProgram* program = GetProgram(msg->param);
            // If both bits are set the payload holds two addresses, the one for bit 2 first. The
            // tests must stay in this order.
            if (msg->type & 2) {
                program->SetLockedDecoder(2, fromAddress<KXPlayerDecoder>(readI64(&in)));
            }
            if (msg->type & 1) {
                program->SetLockedDecoder(1, fromAddress<KXPlayerDecoder>(readI64(&in)));
            }
            Echo(*msg);
            return;
        }
        case 14: {
            KXPlayerProgram* program = GetProgram(msg->type);
            // Each bit announces a section, and the sections follow in ascending order of bits.
            // Unused ones must still be skipped by their exact size, or the later ones would be
            // read from the wrong place.
            const int32_t sections = msg->param;
            if (sections & 0x1)
                readI32(&in);
            if (sections & 0x2) {
                const int32_t audio = readI32(&in);
                const int32_t video = readI32(&in);
                program->audioCodecPacket = audio;
                if (audio != 220) {
                    // An existing audio decoder keeps the codec it was made for; the new value
                    // shows in audioCodecPacket, so the two can differ. The value 220 never
                    // reaches audioCodecDecoder.
                    program->audioCodecDecoder =
                        program->audioDecoder != nullptr ? program->audioCodecDecoder : audio;
                }
                program->videoCodec = video;
            }
            if (sections & 0x4)
                KXWByteBufferSkip(8, &in);
            if (sections & 0x8)
                KXWByteBufferSkip(4, &in);
            if (sections & 0x10)
                KXWByteBufferSkip(8, &in);
            if (sections & 0x20)
                KXWByteBufferSkip(12, &in);
            if (sections & 0x40)
                KXWByteBufferSkip(24, &in);
            if (sections & 0x80)
                KXWByteBufferSkip(4, &in);
            if (sections & 0x100) {
                const int64_t first = readI64(&in);
                // Taken only if the payload really held it and no first pts is known yet. With
                // sections 0x102 it stands at offset 8, after the two codec numbers.
                if (!KXWByteBufferOverrun(&in) && first >= 0 && program->firstVideoPts < 0) {
                    program->firstVideoPts = first;
                }
            }
            Echo(*msg);
            return;
        }
        case 15:
            Setup(msg);
            return;
        case 16:
            if (msg->param == 26) {
                GetProgram(readI32(&in))->stitch = 1;
            }
            return;
        case 17:
            FlushAll(msg);
            return;
        case 27: {
            const int32_t id = readI32(&in);
            const int32_t mode = readI32(&in);
            if (id < 0) {
                for (auto& entry : m_programs) {
                    // Kept on the program as well as forwarded, because command 0x040E005A leaves
                    // hidden programs out when rendering is enabled.
                    entry.second->hiddenMode = mode == 3 ? 1 : 0;
                }
            } else {
                GetProgram(id)->hiddenMode = mode == 3 ? 1 : 0;
            }
            Forward(*msg);
            return;
        }
        case 32:
            // The template gets the speed too. Param is the numerator and type the denominator.
            m_defaultProgram->SetSpeed(msg->param, msg->type);
            for (auto& entry : m_programs) {
                entry.second->SetSpeed(msg->param, msg->type);
                entry.second->Resync(0, 1);
            }
            return;
        case 40:
            SetDropAudio(msg->param, msg->type);
            return;
        case 41: {
            const int32_t id = readI32(&in);
            MBUFFER* videoPackets = fromAddress<MBUFFER>(readI64(&in));
            MBUFFER* audioPackets = fromAddress<MBUFFER>(readI64(&in));
            KXPlayerFrameQueue* videoFrames = fromAddress<KXPlayerFrameQueue>(readI64(&in));
            KXPlayerFrameQueue* audioFrames = fromAddress<KXPlayerFrameQueue>(readI64(&in));
            // Checked before the id is used: a message shorter than its 4 + 4 * 8 = 36 bytes must
            // not create a program or attach half of its queues.
            if (KXWByteBufferOverrun(&in)) {
                return;
            }
            SetProgramPacketQueues(id, videoPackets, audioPackets);
            SetProgramFrameQueues(id, videoFrames, audioFrames);
            return;
        }
        case 0x0402004E:
            m_sourceHandlesSpeed = msg->param;
            m_defaultProgram->sourceHandlesSpeed = msg->param;
            for (auto& entry : m_programs) {
                entry.second->sourceHandlesSpeed = msg->param;
            }
            return;
        case 0x04020057:
            // Param 2 starts the statistics. Params 0 and 1 both report and reset what was
            // gathered, and 1 also ends the gathering.
            if (msg->param == 2) {
                m_statisticsOn = 1;
            } else if ((msg->param == 0 || msg->param == 1) && m_statisticsOn) {
                for (auto& entry : m_programs) {
                    entry.second->ReportLowRateRatio();
                    entry.second->ResetStatistics();
                }
                if (msg->param == 1) {
                    m_statisticsOn = 0;
                }
            }
            return;
        case 0x040E0042:
            // Only param 2 with a display occupies the operation slot and waits for a reply; other
            // requests are passed on and forgotten.
            if (msg->param == 2 && m_displayAttached) {
                BeginOperation(kOpVolume, *msg);
                PostToComponent(msg, 1);
            } else {
                Forward(*msg);
            }
            return;
        case 0x040E0043: {
            const int32_t id = readI32(&in);
            FirstOrDefault(id)->pictureRecord = fromAddress<KXPlayerFrameSlot>(readI64(&in));
            Echo(*msg);
            return;
        }
        case 0x040E0046:
            AudioOption(msg);
            return;
        case 0x040E0048:
            m_timeReportMode = msg->param;
            return;
        case 0x040E0049:
            // A real change discards the video decoder and the stored parameter sets, so that the
            // next one is built under the new mode. Repeating the present mode costs nothing.
            if (msg->param != m_defaultProgram->decodeMode) {
                for (auto& entry : m_programs) {
                    entry.second->DestroyVideoDecoder();
                    entry.second->paramSets.Clear();
                    entry.second->decodeMode = msg->param;
                }
                m_defaultProgram->decodeMode = msg->param;
            }
            return;
        case 0x040E004A: {
            KXPlayerProgram* program = GetProgram(msg->type);
            const int32_t length = readI32(&in);
            // The bytes begin after the 4-byte length field, so a message of 20 bytes can supply
            // at most 16 whatever length it states.
            const int32_t n = std::max(0, std::min<int32_t>({length, 512, msg->length - 4}));
            program->displayMode.mode = msg->param;
            program->displayMode.length = n;
            std::memcpy(program->displayMode.bytes, msg->payload + 4, static_cast<size_t>(n));
            Echo(*msg);
            return;
        }
        case 0x040E004B:
            return;
        case 0x040E004C:
            Echo(*msg);
            Forward(*msg);
            return;
        case 0x040E004F: {
            const int32_t id = readI32(&in);
            const int32_t value = readI32(&in);
            KXPlayerProgram* program = FirstOrDefault(id);
            if (msg->param == 20 && program->postProcess != nullptr) {
                program->postProcess->SetParam(1, value == 4 ? 1 : 0);
                Forward(*msg);
            }
            return;
        }
        case 0x040E0053:
            m_startRule = msg->param;
            return;
        case 0x040E0054:
            m_clearOnStarvation = msg->param;
            return;
        case 0x040E0056:
            m_statisticsOn = msg->param;
            if (msg->param && msg->length >= 16) {
                std::memcpy(m_statisticsParams, msg->payload, sizeof(m_statisticsParams));
            }
            return;
        case 0x040E0058: {
            KXPlayerProgram* program = FirstOrDefault(msg->type);
            readPath(*msg, program->stopPicturePath, sizeof(program->stopPicturePath));
            return;
        }
        case 0x040E005A: {
            const int32_t was = m_renderEnabled;
            m_renderEnabled = msg->param;
            // Acts only on the change from off to on, and only for programs that have started and
            // are not hidden; a paused engine leaves the component as it is.
            if (!was && m_renderEnabled && m_renderState != kStatePaused) {
                for (auto& entry : m_programs) {
                    if (entry.second->started && !entry.second->hiddenMode) {
                        entry.second->SendRenderMode(1, 0);
                    }
                }
            }
            return;
        }
        default:
            // An id with no case of its own is still answered, so its sender does not wait in
            // vain.
            Echo(*msg);
            return;
    }
}

void KXPlayerRenderEngine::HandleComponentReply(KXPlayerMsg* msg) {
    // Reports with id 16 come from the component unasked, so they are passed on before the test
    // for an awaited reply.
    if (msg->id == 16) {
        Echo(*msg);
        return;
    }
    // Both type and sequence must match. A reply belonging to an operation that has since been
    // replaced changes nothing.
    if (static_cast<int32_t>(msg->id) != m_awaitedType ||
        static_cast<int32_t>(msg->arg) != m_awaitedSequence || m_awaitedType == 0) {
        return;
    }
    if (m_operation == kOpVolume || m_operation == kOpOption) {
        m_operation = kOpNone;
        m_awaitedType = m_awaitedSequence = 0;
        // Tells commands of the 0x040E family from the component's own small ids: 0x040E0046 has
        // these bits set, 31 does not.
        if (msg->id & 0x000E0000) {
            Echo(*msg);
        }
        return;
    }
    ++m_repliesReceived;
    KXWByteBuffer in;
    KXPlayerMsgReadPayload(msg, &in);
    if (msg->id == 15 && m_operation == kOpSetup) {
        KXPlayerProgram* program = FindProgram(readI32(&in));
        if (program != nullptr && m_setupParam == 0) {
            program->displayHandle = fromAddress<void>(msg->value);
        } else if (program != nullptr && m_setupParam == 2) {
            if (program->videoDecoded == nullptr) {
                program->DestroyVideoDecoder();
                if (program->videoRender != nullptr) {
                    program->videoRender = nullptr;
                }
            }
            if (program->audioDecoded == nullptr) {
                program->DestroyAudioDecoder();
                if (program->audioRender != nullptr) {
                    program->audioRender->Release();
                    delete program->audioRender;
                    program->audioRender = nullptr;
                }
            }
            if (program->postProcess != nullptr) {
                SwapPostProcessQueues(program);
                m_operation = kOpSetup;
            }
        }
    } else if (msg->id == 27 && m_operation == kOpSetup && m_setupParam == 1) {
        // The component has let go of the program's queues, so the program itself can now be
        // destroyed.
        const int32_t id = readI32(&in);
        if (id < 0) {
            // Takes the first entry again each time, because DestroyProgram erases it from the
            // map.
            while (!m_programs.empty()) {
                DestroyProgram(m_programs.begin()->second.get());
            }
        } else if (KXPlayerProgram* program = FindProgram(id)) {
            DestroyProgram(program);
        }
    } else if (msg->id == 27 && (m_operation == kOpFlush || m_operation == kOpReposition) &&
               m_opPhase == 1) {
        // The mode reply has arrived, so the render queues can be emptied. The programs then
        // resynchronise and will report a first picture again.
        for (auto& entry : m_programs) {
            KXPlayerProgram* program = entry.second.get();
            if (program->videoRender != nullptr) {
                program->videoRender->Clear();
            }
            if (program->audioRender != nullptr) {
                program->audioRender->Clear();
            }
            program->firstPictureReported = 0;
            program->Resync(0, 1);
        }
        if (m_operation == kOpFlush) {
            // After a flush the next valid time is reported at once. A reposition keeps the last
            // values and goes on from them.
            m_lastAbsolute = m_lastPosition = 0;
            m_absoluteReported = m_positionReported = 0;
        }
        // The counters start again for the second request. The early return below leaves the
        // component bit unset, so the operation does not complete on the first reply.
        m_repliesExpected = 0;
        m_repliesReceived = 0;
        KXPlayerMsg forget;
        KXPlayerMsgInit(&forget, 17, static_cast<uint32_t>(KXPlayerNextSequence()), 0, 0, 0);
        KXWByteBuffer body;
        KXPlayerMsgBeginPayload(&forget, &body);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(-1), &body);
        KXPlayerMsgEndPayload(&forget, &body);
        PostToComponent(&forget, 1);
        m_opPhase = 2;
        return;
    } else if (msg->id == 31 && m_operation == kOpQueues) {
        // Looked up without creating it, since a reply must not bring back a program that is gone.
        if (KXPlayerProgram* program = FindProgram(readI32(&in))) {
            ApplyQueueSwap(program);
        }
        m_operation = kOpNone;
        m_awaitedType = m_awaitedSequence = 0;
        return;
    }
    // Every expected reply is in: a set-up of three programs posts three messages and gets here on
    // the third reply. CompleteOperation, called next in the same pass, then finishes the
    // operation.
    if (m_repliesReceived >= m_repliesExpected) {
        m_awaitedType = m_awaitedSequence = 0;
        m_opFlags |= kFlagComponent;
    }
}
