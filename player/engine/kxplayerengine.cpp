#include "player/engine/kxplayerengine.h"

#include <algorithm>
#include <cstring>

#include "player/engine/kxplayerrenderengine.h"
#include "player/io/kxplayerdataout.h"
#include "player/io/kxplayerdatasource.h"
#include "player/codec/kxplayerencodepipeline.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
constexpr uint64_t kTimerPassMs = 11;
constexpr int32_t kStopCommand = 4;
constexpr int32_t kSourceReport = 13;
constexpr int32_t kNotification = 16;
constexpr int32_t kAssignOutputs = 18;
constexpr int32_t kDisplayReply = 34;
constexpr int32_t kStateStopChain = 6;

// How each engine queue is made: who it wakes, whether it carries objects, and the domain of the
// queues the engine reads (0 for the ones it only writes).
struct QueueSpec {
    KXPlayerEngineQueue queue;
    int locked;
    bool engineBound;  // signals the engine's (later the player's) condition on every put
    bool dropsObjects;
    int domain;
};

constexpr QueueSpec kQueueSpecs[kKXPlayerEngineQueueCount] = {
    {KXPlayerEngineQueue::ReadReplies, 0, true, false, kKXDomainRead},
    {KXPlayerEngineQueue::ReadCommands, 1, false, true, 0},
    {KXPlayerEngineQueue::RenderDemuxReplies, 0, true, false, kKXDomainRenderDemux},
    {KXPlayerEngineQueue::RenderDemuxCommands, 0, false, false, 0},
    {KXPlayerEngineQueue::OutputDemuxReplies, 0, true, false, kKXDomainOutputDemux},
    {KXPlayerEngineQueue::OutputDemuxCommands, 0, false, false, 0},
    {KXPlayerEngineQueue::Commands, 0, true, true, kKXDomainCommand},
    {KXPlayerEngineQueue::Replies, 0, false, false, 0},
    {KXPlayerEngineQueue::EncoderReplies, 0, true, false, kKXDomainEncoder},
    {KXPlayerEngineQueue::EncoderCommands, 0, false, true, 0},
    {KXPlayerEngineQueue::RenderReplies, 0, true, false, kKXDomainRender},
    {KXPlayerEngineQueue::RenderCommands, 0, false, true, 0},
    {KXPlayerEngineQueue::TranscodeRenderReplies, 0, true, false, kKXDomainRender},
    {KXPlayerEngineQueue::TranscodeRenderCommands, 0, false, true, 0},
};

// Receivers of destination bits 24-31 (and of reply domains 1-7 through bit 23 + domain). The
// per-program receivers are marked by queue -1.
struct ReceiverSpec {
    int bit;
    int queue;  // KXPlayerEngineQueue, or -1 for a per-program queue
};

constexpr ReceiverSpec kReceivers[] = {
    {24, static_cast<int>(KXPlayerEngineQueue::ReadCommands)},
    {25, -1},  // data-out commands of every program whose data out the write thread holds
    {26, static_cast<int>(KXPlayerEngineQueue::RenderCommands)},
    {27, static_cast<int>(KXPlayerEngineQueue::RenderDemuxCommands)},
    {28, static_cast<int>(KXPlayerEngineQueue::OutputDemuxCommands)},
    {29, -1},  // muxer commands of every program whose muxer the write thread holds
    {30, static_cast<int>(KXPlayerEngineQueue::Replies)},
    {31, static_cast<int>(KXPlayerEngineQueue::EncoderCommands)},
};

uint64_t toAddress(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Commands that would take the place of a running stop chain instead of setting it aside: they
// wait until the chain has ended, or the chain would never reply and never close the outputs.
// A data out replaces the chain only when it is waited for (its fourth payload word).
bool waitsForStopChain(const KXPlayerMsg& msg) {
    switch (msg.id) {
        case 7:
        case 8:
        case 10:
        case 22:
        case 23:
        case 25:
            return true;
        case 9:
            return msg.length >= 16 &&
                   (msg.payload[12] | msg.payload[13] | msg.payload[14] | msg.payload[15]) != 0;
        default:
            return false;
    }
}

}  // namespace

KXPlayerCommandRecord& KXPlayerCommandRecord::operator=(const KXPlayerCommandRecord& other) {
    type.store(other.type.load());
    sequence = other.sequence;
    step = other.step;
    doneMask.store(other.doneMask.load());
    flags = other.flags;
    value = other.value;
    first = other.first;
    second = other.second;
    return *this;
}

void KXPlayerCommandRecord::Clear() {
    *this = KXPlayerCommandRecord();
}

KXPlayerEngine::KXPlayerEngine() {
    KXWMutexCreate(&m_programsLock);
    for (const QueueSpec& spec : kQueueSpecs) {
        KXPlayerMsgQueue* queue = Queue(spec.queue);
        queue->Init(spec.locked, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        if (spec.engineBound) {
            queue->SetEvents(&m_wakeEvent, nullptr);
        }
        if (spec.dropsObjects) {
            queue->SetDropCallback(&kx_player_engine_drop_message);
        }
    }
    // Workers that post into the engine's queues wake whoever steps the engine.
    Queue(KXPlayerEngineQueue::ReadCommands)->SetEvents(m_readThread.GetWakeEvent(), nullptr);
    Queue(KXPlayerEngineQueue::RenderDemuxCommands)
        ->SetEvents(m_readThread.GetWakeEvent(), nullptr);
    Queue(KXPlayerEngineQueue::OutputDemuxCommands)
        ->SetEvents(m_readThread.GetWakeEvent(), nullptr);
    Queue(KXPlayerEngineQueue::EncoderCommands)
        ->SetEvents(m_transcodeThread.GetWakeEvent(), nullptr);
    Queue(KXPlayerEngineQueue::TranscodeRenderCommands)
        ->SetEvents(m_transcodeThread.GetWakeEvent(), nullptr);
}

KXPlayerEngine::~KXPlayerEngine() {
    // The caller's queues outlive this engine: they must not signal its freed wake event.
    BindExternalFrameQueues(nullptr, nullptr);
    m_readThread.DetachSourceReader();
    m_readThread.Stop();
    m_readThread.Join();
    m_writeThread.Stop();
    m_writeThread.Join();
    m_transcodeThread.Stop();
    m_transcodeThread.Join();
    if (m_renderEngine != nullptr) {
        m_renderEngine->Stop();
        m_renderEngine->Join();
        m_renderEngine.reset();
    }
    if (m_handler != nullptr) {
        m_handler->CloseOutputs(this, -1);
        m_handler->ResetPrograms(this);
    }
    for (KXPlayerMsgQueue& queue : m_queues) {
        queue.Destroy();
    }
    ErasePrograms();
    m_handler.reset();
    KXWMutexDestroy(&m_programsLock);
}

void kx_player_engine_drop_message(const KXPlayerMsg* msg) {
    if (msg->id != 8 && msg->id != 9) {
        return;
    }
    KXPlayerMsg copy = *msg;
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&copy, &buffer);
    const uint64_t address = KXWByteBufferGetU64BE(&buffer);
    if (KXWByteBufferOverrun(&buffer) || address == 0) {
        return;
    }
    if (msg->id == 8) {
        delete reinterpret_cast<KXPlayerDataSource*>(static_cast<uintptr_t>(address));
    } else {
        delete reinterpret_cast<KXPlayerDataOut*>(static_cast<uintptr_t>(address));
    }
}

// ---- Wiring ----

void KXPlayerEngine::SetRenderComponentQueues(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                              KXPlayerMsgQueue* c, KXPlayerMsgQueue* d) {
    m_renderComponentQueues[0] = a;
    m_renderComponentQueues[1] = b;
    m_renderComponentQueues[2] = c;
    m_renderComponentQueues[3] = d;
}

KXPlayerMsgQueue* KXPlayerEngine::RenderComponentQueue(int index) {
    return index >= 0 && index < 4 ? m_renderComponentQueues[index] : nullptr;
}

void KXPlayerEngine::SetWakeEvent(KXWEvent* event) {
    m_data.wakeEvent = event;
}

void KXPlayerEngine::AttachWakeEvent(KXWEvent* first, KXWEvent* second) {
    for (const QueueSpec& spec : kQueueSpecs) {
        if (spec.engineBound) {
            Queue(spec.queue)->SetEvents(first, second);
        }
    }
}

void KXPlayerEngine::SetUnthrottledRead(int32_t on) {
    m_data.unthrottledRead = on;
}

void KXPlayerEngine::SetCommandHandler(std::unique_ptr<KXPlayerCommandHandler> handler) {
    m_handler = std::move(handler);
}

int KXPlayerEngine::CreateOutputStage(int32_t kind) {
    if (m_handler != nullptr) {
        m_handler->CreateOutputStage(this, kind);
    }
    return 0;
}

int KXPlayerEngine::SetRenderAdapter(KXPlayerRenderAdapter* adapter) {
    if (m_renderEngine == nullptr) {
        return -1;
    }
    m_renderEngine->SetRenderAdapter(adapter);
    return 0;
}

void KXPlayerEngine::SetCompositionMode(int32_t count, int32_t videoTarget, int32_t audioTarget) {
    m_data.compositionMode = 1;
    m_data.compositionFirstProgram = -1;
    m_data.compositionProgramCount = count;
    if (m_handler != nullptr) {
        m_handler->SetCompositionMode(this, count, videoTarget, audioTarget);
    }
}

void KXPlayerEngine::SetRenderEngine(KXPlayerRenderEngine* engine) {
    m_renderEngine.reset(engine);
}

int KXPlayerEngine::GetProgramFrameQueues(int32_t program, KXPlayerFrameQueue** video,
                                          KXPlayerFrameQueue** audio) {
    KXPlayerProgramRecord* record = program < 0 ? GetFirstProgram() : FindProgram(program);
    if (record != nullptr) {
        *video = record->renderVideoFrames;
        *audio = record->renderAudioFrames;
    }
    return 0;
}

int KXPlayerEngine::GetProgramRenderPackets(int32_t program, MBUFFER** video, MBUFFER** audio) {
    KXPlayerProgramRecord* record = program < 0 ? GetFirstProgram() : FindProgram(program);
    if (record != nullptr) {
        *video = record->renderVideoPackets;
        *audio = record->renderAudioPackets;
    }
    return 0;
}

int32_t KXPlayerEngine::GetProgramRunState(int32_t program) {
    KXWMutexGuard guard(&m_programsLock);
    auto it = m_programs.find(program);
    return it != m_programs.end() ? it->second->runState : 0;
}

int32_t KXPlayerEngine::GetProgramCount() {
    KXWMutexGuard guard(&m_programsLock);
    return static_cast<int32_t>(m_programs.size());
}

int KXPlayerEngine::GetEncoderQueues(KXPlayerFrameQueue** audio, KXPlayerFrameQueue** video) {
    KXPlayerEncodePipeline* pipeline = m_transcodeThread.GetEncoder();
    if (pipeline != nullptr) {
        pipeline->GetInputQueues(audio, video);
    }
    return 0;
}

KXPlayerProgramRecord* KXPlayerEngine::GetFirstProgram() {
    KXWMutexGuard guard(&m_programsLock);
    return m_programs.empty() ? nullptr : m_programs.begin()->second.get();
}

KXPlayerProgramRecord* KXPlayerEngine::GetOrCreateProgram(int32_t program) {
    KXPlayerProgramRecord* record = FindProgram(program);
    return record != nullptr ? record : GetProgram(program);
}

int KXPlayerEngine::HasNoOutputPrograms() {
    KXWMutexGuard guard(&m_programsLock);
    for (const auto& entry : m_programs) {
        if (entry.second->flags & kKXProgramHasOutput) {
            return 0;
        }
    }
    return 1;
}

void KXPlayerEngine::ClearAcks() {
    for (const auto& entry : m_programs) {
        entry.second->muxerAcknowledged = 0;
        entry.second->dataOutAcknowledged = 0;
    }
}

int KXPlayerEngine::ForwardDisplayReply(const KXPlayerMsg* msg) {
    return GetReplyQueue()->Put(msg);
}

// ---- Programs ----

KXPlayerProgramRecord* KXPlayerEngine::FindProgram(int32_t id) {
    KXWMutexGuard guard(&m_programsLock);
    if (id >= 0) {
        auto it = m_programs.find(id);
        return it != m_programs.end() ? it->second.get() : nullptr;
    }
    for (const auto& entry : m_programs) {
        if (entry.first != -1 || (entry.second->flags & kKXProgramHasOutput)) {
            return entry.second.get();
        }
    }
    return nullptr;
}

KXPlayerProgramRecord* KXPlayerEngine::GetProgram(int32_t id) {
    KXWMutexGuard guard(&m_programsLock);
    auto it = m_programs.find(id);
    if (it != m_programs.end()) {
        return it->second.get();
    }
    auto record = std::make_unique<KXPlayerProgramRecord>();
    record->id = id;
    KXPlayerProgramRecord* raw = record.get();
    m_programs.emplace(id, std::move(record));
    return raw;
}

KXPlayerProgramRecord* KXPlayerEngine::FirstProgram() {
    KXPlayerProgramRecord* record = FindProgram(-1);
    return record != nullptr ? record : GetProgram(-1);
}

void KXPlayerEngine::ErasePrograms() {
    std::map<int32_t, std::unique_ptr<KXPlayerProgramRecord>> erased;
    {
        KXWMutexGuard guard(&m_programsLock);
        erased.swap(m_programs);
    }
    // The records' queues are destroyed here, outside the lock: their drop callbacks may run.
}

void KXPlayerEngine::EraseProgram(int32_t id) {
    std::unique_ptr<KXPlayerProgramRecord> erased;
    {
        KXWMutexGuard guard(&m_programsLock);
        auto it = m_programs.find(id);
        if (it == m_programs.end()) {
            return;
        }
        erased = std::move(it->second);
        m_programs.erase(it);
    }
}

void KXPlayerEngine::MakeMuxerQueues(KXPlayerProgramRecord* record) {
    KXWEvent* replyEvent = m_data.wakeEvent != nullptr ? m_data.wakeEvent : &m_wakeEvent;
    if (record->muxerCommands == nullptr) {
        record->muxerCommands = std::make_unique<KXPlayerMsgQueue>();
        record->muxerCommands->Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        record->muxerCommands->SetEvents(m_writeThread.GetWakeEvent(), nullptr);
    }
    if (record->muxerReplies == nullptr) {
        record->muxerReplies = std::make_unique<KXPlayerMsgQueue>();
        record->muxerReplies->Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        record->muxerReplies->SetEvents(replyEvent, nullptr);
    }
}

void KXPlayerEngine::MakeDataOutQueues(KXPlayerProgramRecord* record) {
    KXWEvent* replyEvent = m_data.wakeEvent != nullptr ? m_data.wakeEvent : &m_wakeEvent;
    if (record->dataOutCommands == nullptr) {
        record->dataOutCommands = std::make_unique<KXPlayerMsgQueue>();
        record->dataOutCommands->Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        record->dataOutCommands->SetEvents(m_writeThread.GetWakeEvent(), nullptr);
    }
    if (record->dataOutReplies == nullptr) {
        record->dataOutReplies = std::make_unique<KXPlayerMsgQueue>();
        record->dataOutReplies->Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
        record->dataOutReplies->SetEvents(replyEvent, nullptr);
    }
}

void KXPlayerEngine::OnRenderPTS(int32_t program, int64_t pts) {
    int64_t stored = 0;
    {
        KXWMutexGuard guard(&m_programsLock);
        auto it = m_programs.find(program);
        if (it == m_programs.end()) {
            return;
        }
        stored = it->second->renderPosition.load();
    }
    // The read thread's lock is taken without the programs lock: the read thread holds its own
    // lock while its caches ask for presentation times.
    if (pts != stored && m_readThread.IsCacheFeeding(program)) {
        m_writeThread.Wake();
    }
    KXWMutexGuard guard(&m_programsLock);
    auto it = m_programs.find(program);
    if (it != m_programs.end()) {
        it->second->renderPosition.store(pts);
    }
}

int64_t KXPlayerEngine::GetRenderPTS(int32_t program) {
    KXWMutexGuard guard(&m_programsLock);
    auto it = m_programs.find(program);
    return it != m_programs.end() ? it->second->renderPosition.load() : -1;
}

// ---- Routing ----

void KXPlayerEngine::PutOnReceiver(int bit, const KXPlayerMsg& msg) {
    for (const ReceiverSpec& receiver : kReceivers) {
        if (receiver.bit != bit) {
            continue;
        }
        if (receiver.queue >= 0) {
            m_queues[receiver.queue].Put(&msg);
            return;
        }
        const bool dataOuts = bit == 25;
        for (const auto& entry : m_programs) {
            KXPlayerProgramRecord* record = entry.second.get();
            KXPlayerMsgQueue* queue =
                dataOuts ? record->dataOutCommands.get() : record->muxerCommands.get();
            if (queue == nullptr) {
                continue;
            }
            const bool held = dataOuts ? m_writeThread.HoldsDataOut(entry.first)
                                       : m_writeThread.HoldsMux(entry.first);
            if (held) {
                queue->Put(&msg);
            }
        }
        return;
    }
}

bool KXPlayerEngine::RouteMessage(const KXPlayerMsg& msg, int domain) {
    if ((msg.id & kKXPlayerRouteBits) == 0) {
        return false;
    }
    const int replyDomain = static_cast<int>((msg.id >> 17) & 0x7);
    if (replyDomain != 0 && replyDomain != domain) {
        PutOnReceiver(23 + replyDomain, msg);
        return true;
    }
    if (msg.id > 0xffffffu) {
        for (int bit = 24; bit <= 31; ++bit) {
            if (msg.id & (1u << bit)) {
                PutOnReceiver(bit, msg);
            }
        }
    }
    // A message that names no other receiver is addressed back to where it came from: dropped.
    return true;
}

void KXPlayerEngine::Dispatch(const KXPlayerMsg& msg, int domain, int32_t program,
                              int handlerDomain) {
    if (RouteMessage(msg, domain)) {
        return;
    }
    if (m_handler == nullptr) {
        KXWLogPrint(kLogModule, 4, "PlayerEngine(0x%p): message %u from domain %d not handled\n",
                    static_cast<void*>(this), msg.id, domain);
        // Nobody takes over an object a command carries: release it as a discarded one.
        if (domain == kKXDomainCommand) {
            kx_player_engine_drop_message(&msg);
        }
        return;
    }
    if (domain == kKXDomainCommand) {
        m_handler->HandleCommand(this, msg);
    } else {
        m_handler->HandleWorkerMessage(this, handlerDomain != 0 ? handlerDomain : domain, program,
                                       msg);
    }
}

void KXPlayerEngine::ClearQueues() {
    for (const QueueSpec& spec : kQueueSpecs) {
        if (spec.queue != KXPlayerEngineQueue::Commands &&
            spec.queue != KXPlayerEngineQueue::Replies) {
            Queue(spec.queue)->Clear();
        }
    }
    for (KXPlayerMsgQueue* queue : m_renderComponentQueues) {
        if (queue != nullptr) {
            queue->Clear();
        }
    }
    for (const auto& entry : m_programs) {
        KXPlayerProgramRecord* record = entry.second.get();
        for (KXPlayerMsgQueue* queue :
             {record->muxerReplies.get(), record->muxerCommands.get(), record->dataOutReplies.get(),
              record->dataOutCommands.get()}) {
            if (queue != nullptr) {
                queue->Clear();
            }
        }
    }
}

// ---- One pass ----

int KXPlayerEngine::Run(int* moreWork) {
    IntakeCommand();
    ServeReadReplies();
    ServeQueue(KXPlayerEngineQueue::RenderDemuxReplies, kKXDomainRenderDemux);
    ServeQueue(KXPlayerEngineQueue::OutputDemuxReplies, kKXDomainOutputDemux);
    ServeQueue(KXPlayerEngineQueue::RenderReplies, kKXDomainRender);
    ServeQueue(KXPlayerEngineQueue::TranscodeRenderReplies, kKXDomainRender,
               kKXDomainTranscodeRender);
    ServeRenderComponentReplies();
    ServeQueue(KXPlayerEngineQueue::EncoderReplies, kKXDomainEncoder);
    ServePrograms();
    if (m_handler != nullptr) {
        m_handler->StepCommand(this, moreWork);
    }
    RunTimers();
    return 0;
}

void KXPlayerEngine::IntakeCommand() {
    KXPlayerMsgQueue* commands = GetCommandQueue();
    KXPlayerMsg msg;
    const int32_t state = m_data.current.type.load();
    if (state != kStopCommand && commands->FindById(kStopCommand, &msg, 1) == 0) {
        Dispatch(msg, kKXDomainCommand, -1);
        return;
    }
    if (state == kStateStopChain && m_data.current.value == 1) {
        if (commands->Get(&msg, 0) == 0 && !waitsForStopChain(msg) && commands->Take(&msg) == 0) {
            Dispatch(msg, kKXDomainCommand, -1);
        }
        return;
    }
    if (state == 0 && commands->Take(&msg) == 0) {
        Dispatch(msg, kKXDomainCommand, -1);
    }
}

void KXPlayerEngine::HandOverRenderRing() {
    const int32_t param = m_data.sourceContainerCode & 8;
    const int32_t sequence = KXPlayerNextSequence();
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kAssignOutputs, static_cast<uint32_t>(sequence), param, 4, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(1, &buffer);
    KXWByteBufferPutU32BE(m_data.workMode == 2 ? 0 : 1, &buffer);
    KXWByteBufferPutU64BE(toAddress(m_data.renderRing), &buffer);
    KXWByteBufferPutU64BE(0, &buffer);
    KXWByteBufferPutU64BE(0, &buffer);
    if (param == 8) {
        KXWByteBufferPutU64BE(toAddress(m_data.secondRenderRing), &buffer);
    }
    KXPlayerMsgEndPayload(&msg, &buffer);
    Queue(KXPlayerEngineQueue::ReadCommands)->Put(&msg);
    KXPlayerPendingRequest& pending = Pending(KXPlayerPendingSlot::ReadStreamSetup);
    pending.sequence = sequence;
    pending.type = kAssignOutputs;
}

void KXPlayerEngine::ServeReadReplies() {
    KXPlayerMsgQueue* replies = Queue(KXPlayerEngineQueue::ReadReplies);
    KXPlayerMsg msg;
    if (replies->Get(&msg, 0) != 0) {
        return;
    }
    const int32_t state = m_data.current.type.load();
    if (state == 0 || msg.id != static_cast<uint32_t>(kSourceReport)) {
        replies->Take(&msg);
        Dispatch(msg, kKXDomainRead, -1);
        return;
    }
    // A source report while a command runs waits until the command has ended, except where the
    // command itself depends on it.
    if ((state == 3 || state == 10) && msg.param == 1) {
        // The source ended during a start at a position or a speed change: give the render ring
        // to the read thread again instead of ending the stream.
        replies->Take(&msg);
        HandOverRenderRing();
        return;
    }
    if (state == kStopCommand && m_data.current.value == 0) {
        replies->Take(&msg);
        return;
    }
    if (m_data.current.doneMask.load() & kKXWorkerRead) {
        return;
    }
    for (int n = 1; replies->PeekAt(&msg, n, 0) == 0; ++n) {
        if (msg.id != static_cast<uint32_t>(kSourceReport)) {
            replies->PeekAt(&msg, n, 1);
            Dispatch(msg, kKXDomainRead, -1);
            return;
        }
    }
}

void KXPlayerEngine::ServeQueue(KXPlayerEngineQueue which, int domain, int handlerDomain) {
    KXPlayerMsg msg;
    if (Queue(which)->Take(&msg) == 0) {
        Dispatch(msg, domain, -1, handlerDomain);
    }
}

void KXPlayerEngine::ServeRenderComponentReplies() {
    KXPlayerMsgQueue* queueC = m_renderComponentQueues[2];
    KXPlayerMsg msg;
    if (queueC != nullptr && queueC->Take(&msg) == 0 &&
        msg.id == static_cast<uint32_t>(kDisplayReply)) {
        GetReplyQueue()->Put(&msg);
    }
}

void KXPlayerEngine::ServePrograms() {
    const int32_t state = m_data.current.type.load();
    // Output failures are kept for later while a command runs that cannot take them.
    const bool deferFailures = state != 0 && state != 6 && state != 7 && state != 8 && state != 19;
    for (const auto& entry : m_programs) {
        KXPlayerProgramRecord* record = entry.second.get();
        KXPlayerMsg msg;
        if (record->muxerReplies != nullptr && record->muxerReplies->Take(&msg) == 0) {
            Dispatch(msg, kKXDomainMuxer, entry.first);
        }
        if (record->dataOutReplies != nullptr && record->dataOutReplies->Get(&msg, 0) == 0) {
            if (msg.id == static_cast<uint32_t>(kSourceReport) && deferFailures) {
                continue;
            }
            record->dataOutReplies->Take(&msg);
            Dispatch(msg, kKXDomainDataOut, entry.first);
        }
    }
}

int KXPlayerEngine::IsIdle() {
    for (const QueueSpec& spec : kQueueSpecs) {
        if (spec.engineBound && !Queue(spec.queue)->IsEmpty()) {
            return 0;
        }
    }
    for (const auto& entry : m_programs) {
        const KXPlayerProgramRecord* record = entry.second.get();
        if (record->muxerReplies != nullptr && !record->muxerReplies->IsEmpty()) {
            return 0;
        }
        if (record->dataOutReplies != nullptr && !record->dataOutReplies->IsEmpty()) {
            return 0;
        }
    }
    return 1;
}

// ---- Timers ----

int64_t KXPlayerEngine::GetWaitTimeout() {
    const uint64_t now = KXWGetTickCount();
    // A due timer fires only in a timer pass, and passes are kept 11 ms apart: until the next
    // one may run, a wait of 0 would only make the media thread spin through passes that cannot
    // fire it. The thread sleeps until the pass instead, and the timer fires at the same tick.
    const int64_t gate = m_data.lastTimerPass != 0
                             ? static_cast<int64_t>(m_data.lastTimerPass + kTimerPassMs - now)
                             : 0;
    int64_t smallest = -1;
    for (const KXPlayerTimer& timer : m_data.timers) {
        if (!timer.active) {
            continue;
        }
        const int64_t remaining =
            std::max(static_cast<int64_t>(timer.start + timer.period - now), gate);
        if (remaining <= 0) {
            return 0;
        }
        if (smallest < 0 || remaining < smallest) {
            smallest = remaining;
        }
    }
    return smallest;
}

void KXPlayerEngine::AddTimer(int32_t kind, int32_t mode, uint64_t periodMs) {
    for (KXPlayerTimer& timer : m_data.timers) {
        if (!timer.active) {
            timer.active = 1;
            timer.kind = kind;
            timer.mode = mode;
            timer.period = periodMs;
            timer.start = KXWGetTickCount();
            return;
        }
    }
}

int KXPlayerEngine::IsTimerActive(int32_t kind) {
    for (const KXPlayerTimer& timer : m_data.timers) {
        if (timer.kind == kind) {
            return timer.active;
        }
    }
    return 0;
}

void KXPlayerEngine::RemoveTimer(int32_t kind) {
    for (KXPlayerTimer& timer : m_data.timers) {
        if (timer.kind == kind) {
            timer.active = 0;
        }
    }
}

void KXPlayerEngine::RunTimers() {
    const uint64_t now = KXWGetTickCount();
    if (m_data.lastTimerPass != 0 && now - m_data.lastTimerPass < kTimerPassMs) {
        return;
    }
    for (KXPlayerTimer& timer : m_data.timers) {
        if (!timer.active || now - timer.start < timer.period) {
            continue;
        }
        if (timer.mode == kKXTimerPeriodic) {
            timer.start = now;
        } else {
            timer.active = 0;
        }
        OnTimer(timer.kind);
    }
    m_data.lastTimerPass = now;
}

void KXPlayerEngine::OnTimer(int32_t kind) {
    switch (kind) {
        case kKXTimerEndOfRange:
            WatchEndOfRange();
            break;
        case kKXTimerMarkerWait:
            m_readThread.StopMarkerWait();
            break;
        case kKXTimerStatistics:
            ReportStatistics();
            break;
        default:
            break;
    }
}

void KXPlayerEngine::WatchEndOfRange() {
    if (m_data.workMode != 2) {
        return;
    }
    int64_t latestEnd = -1;
    for (const KXPlayerEndEntry& entry : m_data.endTable) {
        if (entry.done && entry.end > latestEnd) {
            latestEnd = entry.end;
        }
    }
    const int64_t nowSeconds = KXWTime();
    bool anyStarted = false;
    for (const auto& entry : m_programs) {
        if (entry.second->runState == 1) {
            anyStarted = true;
            break;
        }
    }
    if (!anyStarted) {
        m_data.positionChangeClock = nowSeconds;
        return;
    }
    if (latestEnd < 0 || m_data.positionChangeClock <= 0) {
        return;
    }
    const int64_t estimated = m_data.reportedPosition + (nowSeconds - m_data.positionChangeClock);
    if (latestEnd >= estimated || m_data.current.type.load() != 0) {
        return;
    }
    KXPlayerMsgQueue* readCommands = Queue(KXPlayerEngineQueue::ReadCommands);
    readCommands->Post(kStopCommand, 0, 0, 0, 0);
    if (m_handler != nullptr) {
        m_handler->EnterStopChain(this, 1, 2, -1);
    } else {
        m_data.current.type.store(kStateStopChain);
        m_data.current.step = 1;
        m_data.current.value = 1;
        m_data.stopReason = 2;
        m_data.targetProgram = -1;
    }
}

void KXPlayerEngine::ReportStatistics() {
    int64_t bytes = 0;
    if (m_readThread.GetReceivedBytes(&bytes) != 0 || bytes < 0) {
        return;
    }
    const int64_t now = static_cast<int64_t>(KXWGetTickCount());
    int64_t delta = 0;
    double rate = 0.0;
    if (m_data.statisticsTick >= 0 && m_data.statisticsBytes >= 0) {
        delta = bytes - m_data.statisticsBytes;
        const double elapsed = static_cast<double>(now - m_data.statisticsTick) / 1000.0;
        rate = elapsed > 0.0 ? static_cast<double>(delta) / elapsed : 0.0;
    }
    m_data.statisticsBytes = bytes;
    m_data.statisticsTick = now;
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kNotification, 0, 7, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(bytes), &buffer);
    KXWByteBufferPutU64BE(static_cast<uint64_t>(delta), &buffer);
    KXWByteBufferPutDouble(rate, &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    GetReplyQueue()->Put(&msg);
}
