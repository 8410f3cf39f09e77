/*
 * Turns calls on the player into messages for an engine and turns the engine's replies back into
 * cached state and callback events. Callers mostly post under m_lock. The media thread steps the
 * engine in Run under m_engineLock, takes at most one reply per pass and handles it with that lock
 * released. Window, scale, output, snapshot and program tables sit behind m_tableLock, and single
 * values are atomics. Where locks nest, the order is m_lock, m_engineLock, m_tableLock, and events
 * are raised after the locks taken here are released. An engine must exist before a post succeeds;
 * without one the posting calls return -1.
 */
#include "player/kxmediaplayer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "player/engine/kxplayerenginecommands.h"
#include "player/engine/kxplayerrenderengine.h"
#include "player/render/kxrendercomponent.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;

// Engine commands the player posts itself (the rest go through the engine's posting operations).
constexpr uint32_t kSpeedCommand = 6;
constexpr uint32_t kRenderRequest28 = 28;
constexpr uint32_t kLoopCommand = 33;
constexpr uint32_t kDisplayCommand = 34;
constexpr uint32_t kComponentDataCommand = 37;
constexpr uint32_t kScaleModeCommand = 38;
constexpr uint32_t kAudioSelectorCommand = 39;

// Replies and notifications.
constexpr uint32_t kReplyOpen = 1;
constexpr uint32_t kReplyStart = 3;
constexpr uint32_t kReplyStop = 4;
constexpr uint32_t kReplyClose = 5;
constexpr uint32_t kReplyChainEnd = 13;
constexpr uint32_t kReplyPrograms = 15;
constexpr uint32_t kReplyNotification = 16;
constexpr uint32_t kReplyPlayState = 30;
constexpr uint32_t kReplyDisplay = 34;
constexpr uint32_t kReplyPicture = 0x40060044;

// Render commands (the render engine reads them; their acknowledgements come back as replies).
constexpr uint32_t kRenderVolume = 0x040E0042;
constexpr uint32_t kRenderAudioOption = 0x040E0046;
constexpr uint32_t kRenderTimeReportMode = 0x040E0048;
constexpr uint32_t kRenderDecodeMode = 0x040E0049;
constexpr uint32_t kRenderProgramData = 0x040E004A;
constexpr uint32_t kRenderComponentData = 0x040E004C;
constexpr uint32_t kRenderStartRule = 0x040E0053;
constexpr uint32_t kRenderResetTimeBase = 0x040E0054;
constexpr uint32_t kRenderFrameRateStats = 0x040E0056;
constexpr uint32_t kRenderSecondSnapshot = 0x040E0058;
constexpr uint32_t kRenderEnable = 0x040E005A;
constexpr uint32_t kEncodeAudioOption = 0x800E0045;
constexpr uint32_t kEncodeSuspend = 0x800E0041;

// The part bits that mark a reply as concerning the input side; together they make 0x85.
// HandleReply tests them to choose which state a start changes and, at a chain end, whether the
// payload begins with an input result.
constexpr int32_t kInputParts = 0x01 | 0x04 | 0x80;
// Bytes per record in SetAudioOptionRecords. The caller's array must hold count times this size,
// so three records mean 180 bytes.
constexpr int32_t kAudioOptionRecordSize = 60;

// A null text becomes an empty string, and a long one is cut so that the terminator still fits:
// with size 4, "abcdef" is stored as "abc".
void copyText(char* destination, size_t size, const char* text) {
    std::snprintf(destination, size, "%s", text != nullptr ? text : "");
}

// Pointers travel in payloads as 64-bit numbers so that the field has the same width whatever the
// pointer size. The number carries no ownership, so the object must live for as long as the
// receiver uses it.
uint64_t toAddress(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Locks taken in one scope, released in reverse order.
class ScopedLocks {
public:
    // Callers pass m_lock first and m_engineLock second. The places that nest guards by hand use
    // the same order, and a reversed pair could deadlock with them.
    ScopedLocks(KXWMutex* first, KXWMutex* second) : first_(first), second_(second) {
        KXWMutexLock(first_);
        KXWMutexLock(second_);
    }
    ~ScopedLocks() {
        KXWMutexUnlock(second_);
        KXWMutexUnlock(first_);
    }
    ScopedLocks(const ScopedLocks&) = delete;
    ScopedLocks& operator=(const ScopedLocks&) = delete;

private:
    KXWMutex* first_;
    KXWMutex* second_;
};

}  // namespace

// The order counts: CreateEngine locks two of these mutexes and hands the four render queues to
// the engine, so both must be ready before it is called.
KXMediaPlayer::KXMediaPlayer() {
    KXWMutexCreate(&m_lock);
    KXWMutexCreate(&m_engineLock);
    KXWMutexCreate(&m_tableLock);
    for (KXPlayerMsgQueue& queue : m_renderQueues) {
        queue.Init(0, 0, kKXPlayerMsgQueueCapacity, kKXPlayerMsgPayloadMax);
    }
    // -1 marks a slot without an id. SetDisplayWindows matches by id for ids of 0 and up, so an
    // unused slot cannot be mistaken for a known window.
    for (int32_t& id : m_windowIds) {
        id = -1;
    }
    CreateEngine();
}

// The engine was given pointers to the render queues, so it goes before they are destroyed. The
// mutexes go last because DestroyEngine still locks two of them.
KXMediaPlayer::~KXMediaPlayer() {
    KXMediaPlayer::DestroyEngine();
    for (KXPlayerMsgQueue& queue : m_renderQueues) {
        queue.Destroy();
    }
    KXWMutexDestroy(&m_tableLock);
    KXWMutexDestroy(&m_engineLock);
    KXWMutexDestroy(&m_lock);
}

// ---- Life cycle and plumbing ----

int KXMediaPlayer::CreateEngine() {
    // Posters read m_engine under m_lock alone and the media thread reads it under m_engineLock
    // alone, so a change of the pointer needs both locks.
    ScopedLocks locks(&m_lock, &m_engineLock);
    // An engine that already exists is kept and the call refused; replacing one takes a
    // DestroyEngine first.
    if (m_engine != nullptr) {
        return -1;
    }
    m_engine = new KXPlayerEngine();
    m_commandQueue = m_engine->GetCommandQueue();
    m_replyQueue = m_engine->GetReplyQueue();
    // These four queues join the engine to the render component. The engine takes them as 0, 1, 2,
    // 3, while KXRenderComponentCreate in CreateOutputStage takes 0, 1, 3, 2, so the two argument
    // lists must not be made alike.
    m_engine->SetRenderComponentQueues(&m_renderQueues[0], &m_renderQueues[1], &m_renderQueues[2],
                                       &m_renderQueues[3]);
    m_engine->SetWakeEvent(&m_wakeEvent);
    // Every message for the engine wakes the media thread, which runs the engine.
    m_engine->AttachWakeEvent(&m_wakeEvent, nullptr);
    // The default handler, so that the engine can execute commands from the start.
    // SetCommandHandler replaces it later.
    m_engine->SetCommandHandler(
        std::make_unique<KXPlayerEngineCommands>(std::make_unique<KXPlayerEngineOutputSetup>()));
    return 0;
}

// Holds m_lock to the end, so no command can be posted and no new engine made while the old one is
// taken apart. A second call finds null pointers, deletes nothing and still returns 0.
int KXMediaPlayer::DestroyEngine() {
    KXWMutexGuard guard(&m_lock);
    KXPlayerEngine* engine = nullptr;
    std::unique_ptr<KXRenderComponentBase> component;
    {
        // The media thread steps the engine under this lock; once the pointer is cleared it
        // skips its pass, so the engine can go without stopping the thread.
        KXWMutexGuard engineGuard(&m_engineLock);
        // Everything the media thread could reach is moved into locals here, so the slow part
        // below, joining the render thread, runs without m_engineLock and does not block a pass.
        engine = m_engine;
        m_engine = nullptr;
        m_commandQueue = nullptr;
        m_replyQueue = nullptr;
        component = std::move(m_renderComponent);
    }
    // The render engine's thread asks the component for its clock states, and the component's
    // sound outputs read the engine's frame queues: the render thread stops first, then the
    // component goes, then the engine.
    if (engine != nullptr && engine->GetRenderEngine() != nullptr) {
        engine->GetRenderEngine()->Stop();
        engine->GetRenderEngine()->Join();
    }
    component.reset();
    delete engine;
    // The queues belong to the player and serve the next CreateEngine too. They are emptied so
    // that messages meant for the old engine do not reach a new one.
    for (KXPlayerMsgQueue& queue : m_renderQueues) {
        queue.Clear();
    }
    return 0;
}

// Callback and user data are two separate atomics, so a caller that needs them to match sets both
// before events can arrive. SetAuxCallback below stores its pair under one lock instead.
int KXMediaPlayer::SetEventCallback(KXPlayerEventCallback callback) {
    m_callback.store(callback);
    return 0;
}

int KXMediaPlayer::SetCallbackUserData(void* userData) {
    m_userData.store(userData);
    return 0;
}

int KXMediaPlayer::SetAuxCallback(KXPlayerAuxCallback callback, void* userData) {
    KXWMutexGuard guard(&m_tableLock);
    m_auxCallback = callback;
    m_auxUserData = userData;
    return 0;
}

KXPlayerEventCallback KXMediaPlayer::GetEventCallback() const {
    return m_callback.load();
}

void* KXMediaPlayer::GetCallbackUserData() const {
    return m_userData.load();
}

// Takes both locks because the media thread uses the handler while it steps the engine. Without an
// engine the call returns -1 and the handler passed in is destroyed with the parameter.
int KXMediaPlayer::SetCommandHandler(std::unique_ptr<KXPlayerCommandHandler> handler) {
    ScopedLocks locks(&m_lock, &m_engineLock);
    if (m_engine == nullptr) {
        return -1;
    }
    m_engine->SetCommandHandler(std::move(handler));
    return 0;
}

// The lock covers the read of the pointer and nothing after it. The engine stays the player's, and
// the pointer is good until DestroyEngine.
KXPlayerEngine* KXMediaPlayer::GetEngine() {
    KXWMutexGuard guard(&m_lock);
    return m_engine;
}

// Runs the poster with m_lock held, which keeps DestroyEngine from deleting the engine under it.
// m_engineLock is left alone, so posting does not wait for a running pass. The result tells
// whether the message was queued; what came of the command arrives later as a reply in
// HandleReply. A poster must not call methods that take m_lock themselves.
template <typename Poster>
int KXMediaPlayer::PostLocked(Poster poster) {
    KXWMutexGuard guard(&m_lock);
    if (m_engine == nullptr) {
        return -1;
    }
    return poster(m_engine);
}

// For commands that fit in the message header. Commands with a payload build a KXPlayerMsg and go
// through PostMessage.
int KXMediaPlayer::PostHeader(uint32_t id, uint32_t arg, int32_t param, int32_t type,
                              int64_t value) {
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->GetCommandQueue()->Post(id, arg, param, type, value);
    });
}

int KXMediaPlayer::PostMessage(const KXPlayerMsg* msg) {
    return PostLocked([&](KXPlayerEngine* engine) { return engine->GetCommandQueue()->Put(msg); });
}

// Stage 2 does more than the engine's own step: it makes the render component once, replays the
// windows and scale modes recorded so far and attaches the component to the engine. The return
// value is the engine's result for the stage, even when no component could be made.
int KXMediaPlayer::CreateOutputStage(int32_t stage) {
    KXWMutexGuard guard(&m_lock);
    if (m_engine == nullptr) {
        return -1;
    }
    KXWMutexGuard engineGuard(&m_engineLock);
    const int result = m_engine->CreateOutputStage(stage);
    if (stage != 2) {
        return result;
    }
    // A repeated call for stage 2 keeps the existing component and sends it the current tables
    // again.
    if (m_renderComponent == nullptr) {
        m_renderComponent.reset(KXRenderComponentCreate(&m_renderQueues[0], &m_renderQueues[1],
                                                        &m_renderQueues[3], &m_renderQueues[2]));
    }
    if (m_renderComponent == nullptr) {
        KXWLogPrint(kLogModule, 2, "MediaPlayer(0x%p): no render component can be made\n",
                    static_cast<void*>(this));
        return result;
    }
    std::vector<int32_t> ids;
    std::vector<void*> handles;
    std::map<int32_t, ScaleEntry> scales;
    int32_t count = 0;
    {
        // The tables are copied and the lock dropped before the component is called, so the
        // component's code does not run under m_tableLock. SetDisplayWindows does the same.
        KXWMutexGuard tableGuard(&m_tableLock);
        ids.assign(m_windowIds, m_windowIds + kKXPlayerWindowSlots);
        handles.assign(m_windowHandles, m_windowHandles + kKXPlayerWindowSlots);
        count = m_windowCount;
        scales = m_scaleTable;
    }
    m_renderComponent->SetWindows(ids.data(), handles.data(), count);
    // SetScaleMode calls made before the component existed had nothing to act on here; their
    // recorded values are applied now.
    for (const auto& entry : scales) {
        m_renderComponent->SetAspect(entry.first, entry.second.mode, entry.second.ratio);
    }
    // Attached last, so the component already has its windows and aspects when the engine starts
    // to use it.
    m_engine->SetRenderAdapter(m_renderComponent.get());
    return result;
}

// With lock 0 just m_engineLock is taken, as for a caller that already holds m_lock. That is
// enough to read m_engine, because the pointer is written with both locks held.
int KXMediaPlayer::SetRenderAdapter(KXPlayerRenderAdapter* adapter, int lock) {
    // The engine's pass is excluded either way: the render engine pointer must not change
    // under the call.
    if (lock) {
        KXWMutexLock(&m_lock);
    }
    int result = -1;
    {
        KXWMutexGuard engineGuard(&m_engineLock);
        if (m_engine != nullptr) {
            result = m_engine->SetRenderAdapter(adapter);
        }
    }
    if (lock) {
        KXWMutexUnlock(&m_lock);
    }
    return result;
}

// The mode is stored before the post because SlotLocked reads it directly: in mode 1 every program
// id maps to slot 0. The cache therefore follows the new mode at once, before the engine has taken
// the command.
int KXMediaPlayer::SetWorkMode(int32_t mode) {
    m_workMode.store(mode);
    return PostHeader(2, 0, mode, 0, 0);
}

// Called on the engine directly instead of posted, so m_engineLock is needed to keep the media
// thread's pass out during the change.
void KXMediaPlayer::SetUnthrottledRead(int32_t on) {
    ScopedLocks locks(&m_lock, &m_engineLock);
    if (m_engine != nullptr) {
        m_engine->SetUnthrottledRead(on);
    }
}

void KXMediaPlayer::SetEngineProgramParams(int32_t count, int32_t videoTarget,
                                           int32_t audioTarget) {
    ScopedLocks locks(&m_lock, &m_engineLock);
    if (m_engine != nullptr) {
        m_engine->SetCompositionMode(count, videoTarget, audioTarget);
    }
}

// The queues are read with the engine's pass excluded, but the caller uses them after the locks
// are released. They are the engine's, so they must not be used once DestroyEngine has been
// called.
int KXMediaPlayer::GetProgramObjects(int32_t program, KXPlayerFrameQueue** video,
                                     KXPlayerFrameQueue** audio) {
    ScopedLocks locks(&m_lock, &m_engineLock);
    if (m_engine == nullptr) {
        return -1;
    }
    return m_engine->GetProgramFrameQueues(program, video, audio);
}

// The state word is atomic, so m_lock is enough to keep the engine alive and the call does not
// wait for a pass. -1 means there is no engine.
int32_t KXMediaPlayer::GetEngineState() {
    KXWMutexGuard guard(&m_lock);
    return m_engine != nullptr ? m_engine->GetStateWord()->load() : -1;
}

// ---- Media thread ----

int KXMediaPlayer::GetThreadName(char* buffer, int size) {
    // The player's address tells the media threads of several players apart. A name longer than
    // the buffer is cut.
    std::snprintf(buffer, static_cast<size_t>(size), "mediaThread[%p]", static_cast<void*>(this));
    return 0;
}

int KXMediaPlayer::IsIdle() {
    // Called under the wake event's lock: a poster may hold m_lock while it signals, so only a
    // try of the engine lock is safe here. A busy lock means "not idle, pass again".
    if (KXWMutexTryLock(&m_engineLock) != 0) {
        return 0;
    }
    // Run takes one reply per pass, so a reply still queued means another pass is due even when
    // the engine itself has nothing to do.
    const int idle = m_engine != nullptr && m_replyQueue->IsEmpty() && m_engine->IsIdle() ? 1 : 0;
    KXWMutexUnlock(&m_engineLock);
    return idle;
}

// Uses a try of the lock for the same reason as IsIdle. A busy lock gives 0, no waiting, so the
// thread passes again and asks anew.
int64_t KXMediaPlayer::GetWaitTimeout() {
    if (KXWMutexTryLock(&m_engineLock) != 0) {
        return 0;
    }
    const int64_t timeout = m_engine != nullptr ? m_engine->GetWaitTimeout() : -1;
    KXWMutexUnlock(&m_engineLock);
    return timeout;
}

// One pass of the media thread: step the engine, take one reply, update the cached state and raise
// events. The result is 0 except for a chain end, for which HandleReply returns 2.
int KXMediaPlayer::Run(int* didWork) {
    KXPlayerMsg reply;
    std::memset(&reply, 0, sizeof(reply));
    {
        // The lock ends with this scope, before the reply is handled. Handling can reach
        // OnOutputStopped, which takes m_lock and then m_engineLock, and callbacks may call back
        // into the player. Keeping m_engineLock across that would break the lock order.
        KXWMutexGuard engineGuard(&m_engineLock);
        if (m_engine == nullptr) {
            KXWLogPrint(kLogModule, 2,
                        "MediaPlayer(0x%p): the player engine not exist, skip execute\n",
                        static_cast<void*>(this));
            return 0;
        }
        m_engine->Run(didWork);
        if (m_replyQueue->Take(&reply) != 0) {
            return 0;
        }
    }
    const int result = HandleReply(reply);
    // A chain end with param 1 is fully dealt with in HandleReply and is not passed on. For other
    // replies the hook runs second, so it sees the state already updated.
    if (!(reply.id == kReplyChainEnd && reply.param == 1)) {
        OnEngineReply(reply);
    }
    return result;
}

// Runs the callback on the thread that raised the event: the media thread for replies, the
// caller's own thread for methods such as SetPlayerStatus. The second argument is usually a
// program id but carries another value for some events. It is passed as unsigned, so -1 arrives as
// 0xFFFFFFFF.
int KXMediaPlayer::OnPlayerEvent(uint32_t code, int32_t program) {
    KXPlayerEventCallback callback = m_callback.load();
    if (callback == nullptr) {
        return 0;
    }
    return callback(code, static_cast<unsigned>(program), this, m_userData.load());
}

void KXMediaPlayer::OnEngineReply(const KXPlayerMsg& /*reply*/) {}

// State is stored before either event, so a callback that asks for the program's status sees
// kKXProgramPlaying. FindProgramSlot gives an id not seen before a slot. If none is free, the
// status is not cached but both events are still raised.
void KXMediaPlayer::RaiseProgramPlaying(int32_t program) {
    const int slot = FindProgramSlot(program);
    if (slot >= 0) {
        m_programs[slot].status.store(kKXProgramPlaying);
    }
    m_playState.store(kKXPlayPlaying);
    OnPlayerEvent(kKXEventPlayState, program);
    OnPlayerEvent(kKXEventProgramStatus, program);
}

// Runs on the media thread with none of the player's locks held. Payload fields are big-endian and
// read one after another, so each case must read them in the order they were written, including
// fields it does not need. Returns 2 for a chain end with param 1 or 2, otherwise 0.
int KXMediaPlayer::HandleReply(const KXPlayerMsg& reply) {
    // KXPlayerMsgReadPayload takes a pointer to a message that is not const, hence the copy. The
    // volume case reads the same copy a second time with a larger limit.
    KXPlayerMsg copy = reply;
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&copy, &buffer);
    switch (reply.id) {
        case kReplyOpen: {
            // Just a failed snapshot is handled here; a finished one comes as notification 5. The
            // program id sits in value. An existing entry gets the error and state 0, and the
            // event is raised even when there is no entry.
            if ((reply.type & kKXPartSnapshot) && reply.param < 0) {
                const int32_t program = static_cast<int32_t>(reply.value);
                {
                    KXWMutexGuard guard(&m_tableLock);
                    auto it = m_snapshots.find(program);
                    if (it != m_snapshots.end()) {
                        it->second.result = reply.param;
                        it->second.state = 0;
                    }
                }
                OnPlayerEvent(kKXEventSnapshot, program);
            }
            return 0;
        }
        case kReplyStart: {
            // A start that failed changes no state here.
            if (reply.param != 0) {
                return 0;
            }
            const int64_t start = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
            // Read to move past it: start and end take 8 bytes each, so the program id begins at
            // byte 16.
            KXWByteBufferGetU64BE(&buffer);  // end time
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            if (reply.type & kInputParts) {
                // A start with a real position ends the hold on time reports that StartWithData
                // set. A negative position leaves the hold in place.
                if (start >= 0) {
                    m_startedWithData.store(0);
                }
                // A negative id means the player as a whole, which changes the player status. An
                // id of 0 or more starts one program and leaves the player status as it is.
                if (program < 0) {
                    m_status.store(kKXPlayerStarted);
                    m_error.store(0);
                    OnPlayerEvent(kKXEventPlayerStatus, -1);
                } else {
                    RaiseProgramPlaying(program);
                }
            }
            // Tested apart from the input bits, because one reply can report both sides. The state
            // for the whole player is set first, then the entry of the program, if it has one.
            if (reply.type & kKXPartOutputs) {
                m_outputState.store(1);
                SetOutputState(program, 1);
            }
            return 0;
        }
        case kReplyStop:
            // A stop reply has one result, which serves as both the input and the output result.
            // The part bits in type decide which of them is used.
            OnProgramEvent(reply.param, reply.param, reply.type, static_cast<int32_t>(reply.value));
            return 0;
        case kReplyClose: {
            // In a close reply type holds the program id, not part bits as in start and stop
            // replies.
            const int32_t program = reply.type;
            if (program < 0) {
                m_status.store(kKXPlayerClosed);
                m_error.store(0);
                OnPlayerEvent(kKXEventPlayerStatus, -1);
            } else {
                const int slot = FindProgramSlot(program);
                if (slot >= 0) {
                    m_programs[slot].status.store(kKXProgramClosed);
                }
                OnPlayerEvent(kKXEventProgramStatus, program);
            }
            return 0;
        }
        case kReplyChainEnd: {
            char url[kKXPlayerUrlSize] = {};
            // This ending carries no result fields: it is reported as input result 2 and output
            // result 0, with the output's URL as the whole payload when the outputs took part.
            // Clearing the flag lets time reports be raised again.
            if (reply.param == 1) {
                m_startedWithData.store(0);
                if (reply.type & kKXPartOutputs) {
                    KXWByteBufferGetCString(url, sizeof(url), &buffer);
                    SetOutputURL(-1, url);
                }
                OnProgramEvent(2, 0, reply.type, -1);
                return 2;
            }
            // The payload holds a field just for the parts named in type. With both sides the
            // input result is at byte 0, the output result at 4 and the URL at 8; with outputs
            // alone the output result is at 0 and the URL at 4.
            if (reply.param == 2) {
                int32_t inputResult = 0;
                int32_t outputResult = 0;
                if (reply.type & kInputParts) {
                    inputResult = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
                }
                if (reply.type & kKXPartOutputs) {
                    outputResult = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
                    KXWByteBufferGetCString(url, sizeof(url), &buffer);
                    // Recorded before OnProgramEvent, so a callback for the stopped output can
                    // already read the URL.
                    SetOutputURL(-1, url);
                }
                OnProgramEvent(inputResult, outputResult, reply.type, -1);
                return 2;
            }
            return 0;
        }
        case kReplyPrograms: {
            // A list of program ids that all get the same mark. With param 0, count 2 and ids 3
            // and 7, both become present; with another param both become absent. An id not yet
            // cached gets a slot either way.
            const int32_t count = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            for (int32_t i = 0; i < count; ++i) {
                const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
                if (KXWByteBufferOverrun(&buffer)) {
                    break;  // the count promised more ids than the payload holds
                }
                const int slot = FindProgramSlot(program);
                if (slot >= 0) {
                    m_programs[slot].present.store(reply.param == 0 ? 1 : 0);
                }
            }
            return 0;
        }
        case kReplyNotification:
            HandleNotification(reply);
            return 0;
        case kReplyPlayState:
            m_playState.store(reply.param);
            OnPlayerEvent(kKXEventPlayState, -1);
            return 0;
        case kReplyDisplay: {
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            int slot = -1;
            {
                KXWMutexGuard guard(&m_tableLock);
                // A negative program stands for the first present one. The lookup does not
                // allocate, so a value for an unknown program is dropped.
                slot = program < 0 ? FirstPresentLocked() : SlotLocked(program, false);
            }
            // -1 carries no value and must not overwrite the cached one.
            if (slot >= 0 && reply.param != -1) {
                m_programs[slot].displayValue.store(reply.param);
            }
            return 0;
        }
        case kRenderVolume: {
            KXWByteBuffer wide;
            // Read again with the full payload limit in place of the default one. The field goes
            // out in the event's program argument.
            KXPlayerMsgReadPayload(&copy, &wide, kKXPlayerMsgPayloadMax);
            const int32_t value = static_cast<int32_t>(KXWByteBufferGetU32BE(&wide));
            OnPlayerEvent(kKXEventVolumeApplied, value);
            return 0;
        }
        case kRenderAudioOption:
        case kEncodeAudioOption: {
            const int32_t value = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            // Options 7 and 13 share the event that kRenderProgramData raises, but with a value in
            // place of -1. Option 11 has its own event, and the other options raise nothing.
            if (reply.param == 7 || reply.param == 13) {
                OnPlayerEvent(kKXEventRenderData, value);
            } else if (reply.param == 11) {
                OnPlayerEvent(kKXEventAudioOption11, value);
            }
            return 0;
        }
        case kRenderProgramData:
            OnPlayerEvent(kKXEventRenderData, -1);
            return 0;
        case kReplyPicture: {
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            // The reverse of toAddress. Result and pointer are stored before the event, so the
            // callback can fetch both.
            const uint64_t address = KXWByteBufferGetU64BE(&buffer);
            m_pictureResult.store(reply.param);
            m_picture.store(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
            OnPlayerEvent(kKXEventPicture, program);
            return 0;
        }
        default:
            return 0;
    }
}

// Handles replies of kind kReplyNotification, whose param selects the notification. The payload is
// read again from its start, independent of the buffer in HandleReply.
void KXMediaPlayer::HandleNotification(const KXPlayerMsg& reply) {
    KXPlayerMsg copy = reply;
    KXWByteBuffer buffer;
    KXPlayerMsgReadPayload(&copy, &buffer);
    switch (reply.param) {
        case 1: {
            // A time report that was still queued when the player closed must not change the times
            // any more.
            if (m_status.load() == kKXPlayerClosed) {
                return;
            }
            const int64_t shown = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
            const int64_t position = static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer));
            // Integer division drops the rest, so 61999 is stored as 61. The end time receives the
            // report's second field, the position.
            m_startTime.store(shown / 1000);
            m_endTime.store(position / 1000);
            // After StartWithData the times are stored but not announced, until a start reply with
            // a position of 0 or more or a chain end with param 1 clears the flag.
            if (!m_startedWithData.load()) {
                OnPlayerEvent(kKXEventTimeReport, -1);
            }
            return;
        }
        case 2:
            m_writtenSeconds.store(static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer)) / 1000);
            OnPlayerEvent(kKXEventWrittenDuration, -1);
            return;
        case 3: {
            // Two independent flags. When both are set, the program is first reported finished and
            // then playing again, in that order.
            const int32_t ended = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            const int32_t restarted = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            if (ended != 0) {
                const int slot = FindProgramSlot(program);
                if (slot >= 0) {
                    m_programs[slot].status.store(kKXProgramFinished);
                }
                OnPlayerEvent(kKXEventProgramStatus, program);
            }
            // A restart counts just for a program marked present. The check does not allocate a
            // slot, so a late notification cannot bring an unknown program into the cache.
            if (restarted != 0 && IsProgramPresent(program)) {
                RaiseProgramPlaying(program);
            }
            return;
        }
        case 4: {
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            if (program >= 0) {
                RaiseProgramPlaying(program);
            }
            return;
        }
        case 5: {
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            const int32_t result = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            char path[kKXPlayerUrlSize] = {};
            KXWByteBufferGetCString(path, sizeof(path), &buffer);
            // RecordSnapshot stores path and time but also sets state 1 and result -1, so the
            // final values must be written after it. If the snapshot was requested for -1 and
            // program 3 reports it, the entry moves from -1 to 3 here.
            RecordSnapshot(program, reply.value, path);
            {
                KXWMutexGuard guard(&m_tableLock);
                SnapshotEntry& entry = m_snapshots[program];
                entry.result = result;
                entry.state = 0;
            }
            OnPlayerEvent(kKXEventSnapshot, program);
            return;
        }
        case 7: {
            m_receivedBytes.store(static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer)));
            m_bytesSinceReport.store(static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer)));
            m_byteRate.store(KXWByteBufferGetDouble(&buffer));
            OnPlayerEvent(kKXEventRateReport, -1);
            return;
        }
        case 8:
            m_reportedSeconds.store(static_cast<int64_t>(KXWByteBufferGetU64BE(&buffer)) / 1000);
            OnPlayerEvent(kKXEventReportedSeconds, -1);
            return;
        case 14: {
            KXWByteBuffer wide;
            KXPlayerMsgReadPayload(&copy, &wide, kKXPlayerMsgPayloadMax);
            char url[kKXPlayerUrlSize] = {};
            KXWByteBufferGetCString(url, sizeof(url), &wide);
            // The message names no program, so the output is found by its recorded URL. Without a
            // match the result is -1, and the URL is then kept in the entry for all programs.
            const int32_t program = FindOutputProgram(url);
            SetOutputURL(program, url);
            OnPlayerEvent(kKXEventOutputURL, program);
            return;
        }
        case 15: {
            const int32_t program = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            const int32_t rate = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            const int32_t channels = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            const int32_t format = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            int slot = -1;
            {
                KXWMutexGuard guard(&m_tableLock);
                // Found without allocating, so a format for a program outside the cache is
                // dropped. GetProgramAudioFormat hands the entry out once all three values are
                // non-zero.
                slot = SlotLocked(program, false);
            }
            if (slot >= 0) {
                m_programs[slot].sampleRate.store(rate);
                m_programs[slot].channels.store(channels);
                m_programs[slot].sampleFormat.store(format);
            }
            return;
        }
        case 18:
            m_openFlags.store(reply.type);
            OnPlayerEvent(kKXEventOpenFlags, -1);
            return;
        case 19: {
            const int32_t value = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            // The stated length is not relied on. With 300 stated and 280 bytes left in the
            // payload it becomes 280, then 256 by the block size; a negative one becomes 0.
            int32_t length = static_cast<int32_t>(KXWByteBufferGetU32BE(&buffer));
            // The block never grows past its 256 bytes, nor past what the payload holds.
            const int32_t available = KXWByteBufferRemaining(&buffer);
            if (length < 0) {
                length = 0;
            }
            if (length > available) {
                length = available;
            }
            if (length > kKXPlayerDataBlockSize) {
                length = kKXPlayerDataBlockSize;
            }
            {
                // Bytes and length change under one lock, so GetDataBlock cannot pair new bytes
                // with an old length.
                KXWMutexGuard guard(&m_tableLock);
                KXWByteBufferGetBytes(m_dataBlock, length, &buffer);
                m_dataBlockLength = length;
            }
            OnPlayerEvent(kKXEventDataBlock, value);
            return;
        }
        default:
            return;
    }
}

// Checks the value about once per millisecond. A count above 0 limits the sleeps: with 3 the value
// is checked four times and then the call gives up with -1. A count of 0 or less waits without
// limit. Replies that change the state are handled on the media thread, so a wait on that thread
// would hold up the very change it waits for. The caller must not hold m_lock.
int KXMediaPlayer::WaitForStatus(const std::atomic<int32_t>* value, int32_t wanted, int32_t count) {
    int32_t polls = 0;
    while (value->load() != wanted) {
        if (count > 0 && polls >= count) {
            // The locks are taken for the log line alone, to read the engine's state. A timeout
            // therefore returns once a pass in progress has ended.
            KXWMutexGuard guard(&m_lock);
            int32_t state = 0;
            int32_t mask = 0;
            {
                KXWMutexGuard engineGuard(&m_engineLock);
                if (m_engine != nullptr) {
                    state = m_engine->GetStateWord()->load();
                    mask = m_engine->GetDoneMask();
                }
            }
            KXWLogPrint(kLogModule, 2,
                        "MediaPlayer(0x%p): ##### WaitForStatus timeout, iID=[%d], iReady=[0x%X], "
                        "[%p][%p]: Data-Demux-DemuxDataout-Rec-Mux-Dataout-Enc",
                        static_cast<void*>(this), state, static_cast<unsigned>(mask),
                        static_cast<void*>(this), static_cast<void*>(m_engine));
            return -1;
        }
        KXWSleep(1);
        ++polls;
    }
    return 0;
}

// Applies a stop or chain end to the parts named in flags. The input side turns the player idle
// with inputResult as its error, and the output side goes to OnOutputStopped; one call can do
// both.
void KXMediaPlayer::OnProgramEvent(int32_t inputResult, int32_t outputResult, int32_t flags,
                                   int32_t program) {
    if (flags & (kKXPartInput | kKXPartRender | kKXPartTalkOutput)) {
        m_error.store(inputResult);
        m_status.store(kKXPlayerIdle);
        OnPlayerEvent(kKXEventPlayerStatus, -1);
    }
    if (flags & kKXPartOutputs) {
        OnOutputStopped(outputResult, program);
    }
    // Looks at the stored states instead of flags because the two sides may stop in separate
    // replies; whichever comes last ends the thread. This can run on the media thread itself,
    // which cannot join itself, so it just asks for the stop. StopAllOutputs does the join.
    if (m_outputState.load() == 0 && m_status.load() == kKXPlayerIdle) {
        KXPlayerCondThread::Stop();
        m_receivedBytes.store(0);
        m_byteRate.store(0.0);
    }
}

void KXMediaPlayer::OnOutputStopped(int32_t result, int32_t program) {
    m_writtenSeconds.store(0);
    {
        // Takes both locks itself, so it must not be reached with either held; Run has released
        // m_engineLock by then.
        ScopedLocks locks(&m_lock, &m_engineLock);
        // While the engine still has output programs, the state for the whole player stays as it
        // is, even though one program's output has stopped.
        if (m_engine != nullptr && m_engine->HasNoOutputPrograms()) {
            m_outputState.store(0);
            m_outputFlags.store(result);
        }
    }
    // Ids are collected under the lock and reported after it, because a callback may call
    // GetOutputState, which takes the same lock.
    std::vector<int32_t> stopped;
    bool empty = false;
    {
        KXWMutexGuard guard(&m_tableLock);
        // -1 covers every entry. Each gets the result as its flags, but just those that were
        // running are reported. With output 1 running, output 2 stopped and result 5, both get
        // flags 5 and the event is raised for 1 alone.
        if (program == -1) {
            for (auto& entry : m_outputs) {
                entry.second.flags = result;
                if (entry.second.state != 0) {
                    entry.second.state = 0;
                    stopped.push_back(entry.first);
                }
            }
        } else {
            auto it = m_outputs.find(program);
            if (it != m_outputs.end()) {
                it->second.flags = result;
                if (it->second.state != 0) {
                    it->second.state = 0;
                    stopped.push_back(program);
                }
            }
        }
        empty = m_outputs.empty();
    }
    for (int32_t id : stopped) {
        OnPlayerEvent(kKXEventOutputState, id);
    }
    // With no entries there was nothing to collect, so the stop is announced once with the id that
    // was passed in.
    if (empty) {
        OnPlayerEvent(kKXEventOutputState, program);
    }
}

// ---- Inputs, outputs and transport ----

int KXMediaPlayer::OpenURL(const char* url, int32_t format) {
    return PostLocked([&](KXPlayerEngine* engine) { return engine->PostOpenURL(url, format); });
}

int KXMediaPlayer::SetDataSource(KXPlayerDataSource* source, int32_t flag) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostSetDataSource(source, flag); });
}

int KXMediaPlayer::SetDataOut(KXPlayerDataOut* out, int32_t option, int32_t wait, int32_t format,
                              int32_t program) {
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->PostSetDataOut(out, option, wait, format, program);
    });
}

int KXMediaPlayer::SetExternalFrameQueues(KXPlayerFrameQueue* audio, KXPlayerFrameQueue* video) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostExternalFrameQueues(audio, video); });
}

int KXMediaPlayer::SetOutputFormat(const KXPlayerAudioFormat* audio,
                                   const KXPlayerVideoFormat* video) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostOutputFormat(audio, video); });
}

int KXMediaPlayer::OpenOutputURL(int32_t program, const char* url, int32_t format) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostOpenOutput(url, program, format, 1); });
}

// Opens the output if a URL is given, then starts it. With a null URL just the start is posted,
// for an output opened before. An output already running returns 0 with nothing posted, even if
// the URL is a different one.
int KXMediaPlayer::StartOutput(int32_t program, const char* url, int32_t format) {
    const int32_t running = program == -1 ? m_outputState.load() : GetOutputState(program);
    if (running == 1) {
        return 0;
    }
    if (url != nullptr) {
        // Creates the table entry before the start is posted. SetOutputState changes existing
        // entries and does not add any, so without this the start reply would leave no trace for
        // the program.
        SetOutputURL(program, url);
        const int result = PostLocked([&](KXPlayerEngine* engine) {
            return engine->PostOpenOutput(url, program, format, 1);
        });
        // No start is posted for an output whose open could not be queued.
        if (result != 0) {
            return result;
        }
    }
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->PostProgramCommand(kKXPartOutputs, -1, -1, program, 0, 0, 0, nullptr, 0);
    });
}

int KXMediaPlayer::StopOutput(int64_t option, int32_t program) {
    if (program == -1) {
        if (m_outputState.load() == 0) {
            return 0;
        }
    } else {
        // The guard ends with this block, before PostLocked takes m_lock. Held any longer, it
        // would reverse the lock order.
        KXWMutexGuard guard(&m_tableLock);
        auto it = m_outputs.find(program);
        if (it == m_outputs.end() || it->second.state == 0) {
            return 0;
        }
    }
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->PostStopCommand(kKXPartOutputs, 0, option, program);
    });
}

// Blocks until the player status is idle, with no time limit, then stops and joins the media
// thread. It must not be called from an event callback on that thread. An idle player returns at
// once.
int KXMediaPlayer::StopAllOutputs() {
    if (m_status.load() != kKXPlayerIdle) {
        {
            // Released before the wait: handling the stop reply takes m_lock in OnOutputStopped
            // and could not finish otherwise.
            KXWMutexGuard guard(&m_lock);
            if (m_engine != nullptr && m_outputState.load() != 0) {
                m_engine->PostStopCommand(kKXPartOutputs, 0, 0, -1);
            }
        }
        WaitForStatus(&m_status, kKXPlayerIdle, 0);
        KXPlayerCondThread::Stop();
        Join();
    }
    return 0;
}

int KXMediaPlayer::Start(int32_t program, int32_t keepCaches, int64_t startMs,
                         int32_t speedNumerator, int32_t speedDenominator) {
    return PostLocked([&](KXPlayerEngine* engine) {
        // The order differs from this method's own: both speed values come before keepCaches, and
        // -1 is passed for the end position.
        return engine->PostProgramCommand(kKXPartInput | kKXPartRender, startMs, -1, program,
                                          speedNumerator, speedDenominator, keepCaches, nullptr, 0);
    });
}

int KXMediaPlayer::StartWithData(int64_t startMs, int64_t endMs, int32_t speedNumerator,
                                 int32_t speedDenominator, const uint8_t* data, int32_t length) {
    // Set before the post, so that a time report caused by this start already finds it.
    m_startedWithData.store(1);
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->PostProgramCommand(kKXPartInput | kKXPartRender, startMs, endMs, -1,
                                          speedNumerator, speedDenominator, 0, data, length);
    });
}

int KXMediaPlayer::StartTranscode(const char* url, int32_t format, int64_t startMs, int64_t endMs) {
    SetOutputURL(-1, url);
    // Open and start are posted under one hold of m_lock, so no other caller's command can come
    // between them. A failed open returns its error and the start is not posted.
    return PostLocked([&](KXPlayerEngine* engine) {
        const int result = engine->PostOpenOutput(url, -1, format, 0);
        if (result != 0) {
            return result;
        }
        return engine->PostProgramCommand(kKXPartInput | kKXPartOutputs, startMs, endMs, -1, 0, 0,
                                          0, nullptr, 0);
    });
}

int KXMediaPlayer::StopTranscode() {
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->PostStopCommand(kKXPartInput | kKXPartOutputs, 0, 0, -1);
    });
}

int KXMediaPlayer::StartTalkOutput() {
    return PostLocked([&](KXPlayerEngine* engine) {
        return engine->PostProgramCommand(kKXPartTalkOutput | kKXPartOutputs, -1, -1, -1, 0, 0, 0,
                                          nullptr, 0);
    });
}

int KXMediaPlayer::StopTalkOutput(int32_t keep) {
    return PostLocked([&](KXPlayerEngine* engine) {
        // The engine's argument has the opposite sense of keep: a non-zero keep sends 0, and keep
        // 0 sends 1.
        return engine->PostStopCommand(kKXPartTalkOutput | kKXPartOutputs, keep ? 0 : 1, 0, -1);
    });
}

int KXMediaPlayer::Stop(int32_t /*program*/, int32_t keepOutput) {
    const int32_t flags =
        keepOutput && m_outputState.load() == 1 ? kKXPartRender | kKXPartOutputs : kKXPartRender;
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostStopCommand(flags, 0, 0, -1); });
}

int KXMediaPlayer::CloseProgram(int32_t program) {
    return PostLocked([&](KXPlayerEngine* engine) { return engine->PostCloseProgram(5, program); });
}

// The speed is a fraction, so 2 and 1 play at double speed and 1 and 2 at half speed. ResetSpeed
// sends 1 and 1.
int KXMediaPlayer::SetSpeed(int32_t numerator, int32_t denominator) {
    return PostHeader(kSpeedCommand, static_cast<uint32_t>(KXPlayerNextSequence()), numerator,
                      denominator, 0);
}

int KXMediaPlayer::ResetSpeed() {
    return SetSpeed(1, 1);
}

int KXMediaPlayer::SetProgramFilter(int32_t selector) {
    return PostHeader(kAudioSelectorCommand, 0, selector, 0, 0);
}

// The engine takes the value first and the two numbers after it, unlike this method.
int KXMediaPlayer::PostCommand10(int32_t a, int32_t b, uint64_t value) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostRenderRequest(value, a, b); });
}

int KXMediaPlayer::PostCommand22(const uint64_t* first, const uint64_t* second) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostEncoderPointers(first, second); });
}

// The block is copied as it is, without byte order conversion, and the payload length is 32 even
// for a null block, so the receiver gets one fixed size.
int KXMediaPlayer::PostCommand28(int32_t value, const uint8_t block[32]) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderRequest28, static_cast<uint32_t>(KXPlayerNextSequence()), 0x80,
                    value, 0);
    if (block != nullptr) {
        std::memcpy(msg.payload, block, 32);
    }
    msg.length = 32;
    return PostMessage(&msg);
}

int KXMediaPlayer::PostCommand33(int32_t loop, int32_t value) {
    return PostHeader(kLoopCommand, 0, loop, value, 0);
}

// The payload is the program, the length and then the bytes: 5 bytes of data make 4 + 4 + 5 = 13.
// Length 0 is valid and may come with null bytes. Data that does not fit the payload gives -1 and
// nothing is posted.
int KXMediaPlayer::SendRenderComponentData(int32_t program, const uint8_t* bytes, int32_t length) {
    if (length < 0 || (length > 0 && bytes == nullptr)) {
        return -1;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kComponentDataCommand, 0, 0, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(length), &buffer);
    if (length > 0 && KXWByteBufferPutBytesChecked(bytes, length, &buffer) < 0) {
        return -1;
    }
    if (KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}

int KXMediaPlayer::SuspendEncodeInput(int32_t mode, int64_t value) {
    return PostHeader(kEncodeSuspend, 0, mode, 0, value);
}

// ---- Display commands ----

int KXMediaPlayer::PostDisplay(int32_t command, int32_t program, const int32_t* values,
                               int32_t count, int32_t length, bool withTick) {
    // Shared builder for the display commands whose values are 32-bit integers. The payload starts
    // with the program, then come the values, then the tick if asked for.
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kDisplayCommand, 0, command, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    for (int32_t i = 0; i < count; ++i) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(values[i]), &buffer);
    }
    if (withTick) {
        KXWByteBufferPutU64BE(KXWGetTickCount(), &buffer);
    }
    // Displays read the fields they need; the posted length may cover zero fill beyond them.
    msg.length = length;
    return PostMessage(&msg);
}

// Builds its own message because its eight values are doubles, which PostDisplay does not write.
// The full payload size is posted whatever was filled in.
int KXMediaPlayer::SetDisplaySourceRect(int32_t program, const double rect[8]) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kDisplayCommand, 0, 1, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    for (int i = 0; i < 8; ++i) {
        KXWByteBufferPutDouble(rect[i], &buffer);
    }
    msg.length = kKXPlayerMsgPayloadMax;
    return PostMessage(&msg);
}

int KXMediaPlayer::FitDisplay(int32_t program) {
    return PostDisplay(2, program, nullptr, 0, 4, false);
}

int KXMediaPlayer::RedrawDisplay(int32_t program) {
    return PostDisplay(3, program, nullptr, 0, 4, false);
}

int KXMediaPlayer::ResetDisplayZoom(int32_t program) {
    return PostDisplay(4, program, nullptr, 0, 4, false);
}

int KXMediaPlayer::DisplayCommand5(int32_t program, int32_t a, int32_t b, int32_t c) {
    const int32_t values[3] = {a, b, c};
    // Program, three values and the 8-byte tick fill the 24 bytes: 4 + 12 + 8.
    return PostDisplay(5, program, values, 3, 24, true);
}

int KXMediaPlayer::DisplayCommand6(int32_t program, const int32_t values[5]) {
    return PostDisplay(6, program, values, 5, 24, false);
}

int KXMediaPlayer::DisplayCommand7(int32_t program, int32_t a, int32_t b, int32_t c) {
    const int32_t values[3] = {a, b, c};
    return PostDisplay(7, program, values, 3, 16, false);
}

int KXMediaPlayer::SetDisplayZoomRect(int32_t program, int32_t action, int32_t x, int32_t y,
                                      int32_t kind) {
    const int32_t values[4] = {action, x, y, kind};
    // Program and four values take 20 bytes; the posted 24 leave 4 bytes of fill at the end.
    return PostDisplay(8, program, values, 4, 24, false);
}

int KXMediaPlayer::ZoomDisplayAt(int32_t program, int32_t x, int32_t y, int32_t factor) {
    const int32_t values[3] = {x, y, factor};
    return PostDisplay(9, program, values, 3, 16, false);
}

// The mode is both recorded and posted. The table serves a render component made later, since
// CreateOutputStage replays it; the message serves the one in use.
int KXMediaPlayer::SetScaleMode(int32_t windowId, int32_t mode, double ratio) {
    {
        // Released before PostMessage takes m_lock. Other methods take m_tableLock while they hold
        // m_lock, so keeping it here could deadlock with them.
        KXWMutexGuard guard(&m_tableLock);
        ScaleEntry& entry = m_scaleTable[windowId];
        entry.mode = mode;
        entry.ratio = ratio;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kScaleModeCommand, 0, 0, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(windowId), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(mode), &buffer);
    KXWByteBufferPutDouble(ratio, &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    return PostMessage(&msg);
}

// ---- Windows ----

int KXMediaPlayer::SetDisplayWindows(const int32_t* ids, void* const* handles, int32_t count) {
    // Unusable arguments are ignored, not reported: the result is 0 and the table stays as it was.
    if (count < 1 || count > kKXPlayerWindowSlots || handles == nullptr) {
        return 0;
    }
    // Held to the end, which keeps the render component from being destroyed under the call and
    // lets two callers hand over their tables in the order they made them.
    KXWMutexGuard guard(&m_lock);
    std::vector<int32_t> tableIds;
    std::vector<void*> tableHandles;
    int32_t tableCount = 0;
    {
        KXWMutexGuard tableGuard(&m_tableLock);
        int32_t added = 0;
        for (int32_t i = 0; i < count; ++i) {
            // An id of 0 or more identifies the window; otherwise the handle does. With id 1
            // known, a call with ids 1 and 2 replaces the handle of the first and adds the second,
            // so the count goes from 1 to 2.
            const bool byId = ids != nullptr && ids[i] >= 0;
            int freeSlot = -1;
            bool matched = false;
            for (int slot = 0; slot < kKXPlayerWindowSlots; ++slot) {
                // The first slot without a handle is noted during the same scan, but used just
                // when the scan finds no match.
                if (freeSlot < 0 && m_windowHandles[slot] == nullptr) {
                    freeSlot = slot;
                }
                if (byId ? m_windowIds[slot] == ids[i] : m_windowHandles[slot] == handles[i]) {
                    if (byId) {
                        // A known id with a new handle is an update and does not count as an added
                        // window.
                        m_windowHandles[slot] = handles[i];
                    }
                    matched = true;
                    break;
                }
            }
            // A window that finds the table full is skipped without an error.
            if (matched || freeSlot < 0) {
                continue;
            }
            m_windowHandles[freeSlot] = handles[i];
            m_windowIds[freeSlot] = ids != nullptr ? ids[i] : -1;
            ++added;
        }
        m_windowCount += added;
        tableIds.assign(m_windowIds, m_windowIds + kKXPlayerWindowSlots);
        tableHandles.assign(m_windowHandles, m_windowHandles + kKXPlayerWindowSlots);
        tableCount = m_windowCount;
    }
    // Without a component the table waits for CreateOutputStage, which passes it on.
    if (m_renderComponent != nullptr) {
        m_renderComponent->SetWindows(tableIds.data(), tableHandles.data(), tableCount);
    }
    return 0;
}

int KXMediaPlayer::ClearDisplayWindows() {
    // Changes just the table. The render component learns of it when the table is next passed on.
    KXWMutexGuard guard(&m_tableLock);
    m_windowCount = 0;
    for (int slot = 0; slot < kKXPlayerWindowSlots; ++slot) {
        m_windowIds[slot] = -1;
        m_windowHandles[slot] = nullptr;
    }
    return 0;
}

int KXMediaPlayer::GetWindowCount() {
    KXWMutexGuard guard(&m_tableLock);
    return m_windowCount;
}

// ---- Render and audio commands ----

int KXMediaPlayer::SetVolume(int32_t program, float volume) {
    // The volume is cached first, which gives a new program its slot, so GetVolume and
    // ReapplyVolume know it even if the post fails.
    const int slot = FindProgramSlot(program);
    if (slot >= 0) {
        m_programs[slot].volume.store(volume);
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderVolume, 0, 2, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutDouble(static_cast<double>(volume), &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    return PostMessage(&msg);
}

// Sends the cached volume again; a program without a volume set so far gets the default of 1.0.
int KXMediaPlayer::ReapplyVolume(int32_t program) {
    return SetVolume(program, GetVolume(program));
}

// Posts with option 5 instead of 2 and leaves the cache alone, so GetVolume and ReapplyVolume keep
// to the last value given to SetVolume.
int KXMediaPlayer::SetVolumeUncached(int32_t program, float volume) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderVolume, 0, 5, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutDouble(static_cast<double>(volume), &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    return PostMessage(&msg);
}

int KXMediaPlayer::SetDecodeMode(int32_t mode) {
    m_decodeMode.store(mode);
    return PostHeader(kRenderDecodeMode, 0, mode, 0, 0);
}

int KXMediaPlayer::SetDecodeModeTranscode(int32_t mode) {
    return PostLocked(
        [&](KXPlayerEngine* engine) { return engine->PostTranscodeDecodeMode(mode); });
}

int KXMediaPlayer::SetRenderEnable(int32_t flag) {
    return PostHeader(kRenderEnable, 0, flag, 0, 0);
}

int KXMediaPlayer::SetStartRule(int32_t value) {
    return PostHeader(kRenderStartRule, 0, value, 0, 0);
}

int KXMediaPlayer::SetResetTimeBase(int32_t value) {
    return PostHeader(kRenderResetTimeBase, 0, value, 0, 0);
}

int KXMediaPlayer::SetTimeReportMode(int32_t value) {
    return PostHeader(kRenderTimeReportMode, 0, value, 0, 0);
}

int KXMediaPlayer::SetProgramRenderData(int32_t program, int32_t mode, const uint8_t* data,
                                        int32_t length) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderProgramData, 0, mode, program, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (data != nullptr && length > 0) {
        KXWByteBufferPutU32BE(static_cast<uint32_t>(length), &buffer);
        if (KXWByteBufferPutBytesChecked(data, length, &buffer) < 0) {
            return -1;
        }
    } else {
        // Without data a length of 0 is still written, so the receiver can read the length field
        // in either case.
        KXWByteBufferPutU32BE(0, &buffer);
    }
    if (KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}

int KXMediaPlayer::RequestComponentData(int32_t value) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderComponentData, 0, 0, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(value), &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    return PostMessage(&msg);
}

int KXMediaPlayer::EnableFrameRateStats(int32_t value, const uint8_t block[16]) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderFrameRateStats, static_cast<uint32_t>(KXPlayerNextSequence()),
                    value, 0, 0);
    if (block != nullptr) {
        std::memcpy(msg.payload, block, 16);
    }
    msg.length = 16;
    return PostMessage(&msg);
}

// A null path is sent as an empty string. A path that does not fit the payload gives -1 and
// nothing is posted.
int KXMediaPlayer::SetSecondSnapshotPath(int32_t program, const char* path) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderSecondSnapshot, static_cast<uint32_t>(KXPlayerNextSequence()), 4,
                    program, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    if (KXWByteBufferPutCString(path != nullptr ? path : "", &buffer) < 0 ||
        KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}

int KXMediaPlayer::SetAudioReferenceQueues(int32_t program, int32_t value,
                                           KXPlayerFrameQueue* first, KXPlayerFrameQueue* second) {
    int result = 0;
    // One message per side: the first queue goes to the render side, the second to the encode
    // side, with the same layout.
    const struct {
        uint32_t id;
        KXPlayerFrameQueue* queue;
    } sides[2] = {{kRenderAudioOption, first}, {kEncodeAudioOption, second}};
    for (const auto& side : sides) {
        KXPlayerMsg msg;
        KXPlayerMsgInit(&msg, side.id, 0, 3, 0, 0);
        KXWByteBuffer buffer;
        KXPlayerMsgBeginPayload(&msg, &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
        KXWByteBufferPutU32BE(static_cast<uint32_t>(value), &buffer);
        KXWByteBufferPutU64BE(toAddress(side.queue), &buffer);
        KXPlayerMsgEndPayload(&msg, &buffer);
        // A failed first post does not stop the second. Combining the results with OR makes the
        // return value non-zero if either failed.
        result |= PostMessage(&msg);
    }
    return result;
}

// The common layout of the simple audio options: the option in the header, then program and value
// as 8 bytes of payload. Options with more data build their own messages.
int KXMediaPlayer::PostAudioOption(uint32_t id, int32_t option, int32_t program, int32_t value) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, id, 0, option, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(value), &buffer);
    KXPlayerMsgEndPayload(&msg, &buffer);
    return PostMessage(&msg);
}

int KXMediaPlayer::SetAudioOption(int32_t option, int32_t program, int32_t value,
                                  int32_t playbackSide) {
    return PostAudioOption(playbackSide ? kRenderAudioOption : kEncodeAudioOption, option, program,
                           value);
}

int KXMediaPlayer::SetAudioOption0(int32_t program, int32_t b, int32_t c) {
    // Packs two switches into one number, b in bit 0 and c above it: b 1 and c 1 give 3, b 0 and c
    // 1 give 2. b must be 0 or 1, or it runs into the bits of c.
    return PostAudioOption(kRenderAudioOption, 0, program, b | (c * 2));
}

// The payload is program, count and the records: for three records 4 + 4 + 180 = 188 bytes. More
// records than fit give -1 and nothing is posted.
int KXMediaPlayer::SetAudioOptionRecords(int32_t program, int32_t count, const uint8_t* records) {
    if (count < 0 || (count > 0 && records == nullptr)) {
        return -1;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderAudioOption, 0, 5, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(count), &buffer);
    if (count > 0 &&
        KXWByteBufferPutBytesChecked(records, count * kAudioOptionRecordSize, &buffer) < 0) {
        return -1;
    }
    if (KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}

int KXMediaPlayer::SetAudioOption12(int32_t program, int32_t a, int32_t b, const double values[3],
                                    const char* text) {
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderAudioOption, 0, 12, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(a), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(b), &buffer);
    for (int i = 0; i < 3; ++i) {
        KXWByteBufferPutDouble(values[i], &buffer);
    }
    // The text goes last because its length varies; the fields before it stay at fixed places. A
    // null text is sent as an empty string.
    if (KXWByteBufferPutCString(text != nullptr ? text : "", &buffer) < 0 ||
        KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}

// Carries its data in the payload behind a length field, and length 0 needs no data pointer. Its
// acknowledgement comes back to HandleReply as option 13 and raises kKXEventRenderData.
int KXMediaPlayer::SetAudioOption13(int32_t program, int32_t value, const uint8_t* data,
                                    int32_t length) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        return -1;
    }
    KXPlayerMsg msg;
    KXPlayerMsgInit(&msg, kRenderAudioOption, 0, 13, 0, 0);
    KXWByteBuffer buffer;
    KXPlayerMsgBeginPayload(&msg, &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(program), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(value), &buffer);
    KXWByteBufferPutU32BE(static_cast<uint32_t>(length), &buffer);
    if (length > 0 && KXWByteBufferPutBytesChecked(data, length, &buffer) < 0) {
        return -1;
    }
    if (KXPlayerMsgEndPayload(&msg, &buffer) != 0) {
        return -1;
    }
    return PostMessage(&msg);
}

int KXMediaPlayer::SetSpectralSuppression(int32_t program, int32_t value, int32_t playbackSide) {
    return SetAudioOption(4, program, value, playbackSide);
}

// Always sent to the playback side, unlike its neighbours, which let the caller choose.
int KXMediaPlayer::SetVoiceDetection(int32_t program, int32_t value) {
    return SetAudioOption(6, program, value, 1);
}

int KXMediaPlayer::SetNoiseSuppression(int32_t program, int32_t value, int32_t playbackSide) {
    return SetAudioOption(8, program, value, playbackSide);
}

int KXMediaPlayer::SetAutoGainControl(int32_t program, int32_t value, int32_t playbackSide) {
    return SetAudioOption(9, program, value, playbackSide);
}

int KXMediaPlayer::SetAudioFilter(int32_t program, int32_t value, int32_t playbackSide) {
    return SetAudioOption(10, program, value, playbackSide);
}

// ---- Snapshots ----

template <typename Entry>
Entry& KXMediaPlayer::TakeOverEntry(std::map<int32_t, Entry>& table, int32_t program) {
    // The caller holds m_tableLock, and the reference must not be used after it is released, since
    // other threads may erase the entry. An entry of the program's own wins, and then one recorded
    // for -1 stays where it is.
    auto it = table.find(program);
    if (it != table.end()) {
        return it->second;
    }
    Entry fresh;
    auto all = table.find(-1);
    if (all != table.end()) {
        // Something recorded for all programs moves to the first program that reports one.
        fresh = all->second;
        // Removed so that one program alone inherits it; a second program gets a fresh entry.
        table.erase(all);
    }
    return table.emplace(program, fresh).first->second;
}

// Marks the snapshot as under way: state 1 and result -1 stand until a reply or notification sets
// state 0 and the real result.
void KXMediaPlayer::RecordSnapshot(int32_t program, int64_t time, const char* path) {
    KXWMutexGuard guard(&m_tableLock);
    SnapshotEntry& entry = TakeOverEntry(m_snapshots, program);
    entry.state = 1;
    entry.result = -1;
    entry.time = time;
    copyText(entry.path, sizeof(entry.path), path);
}

int KXMediaPlayer::Snapshot(int32_t program, const char* path, int64_t time, int32_t option) {
    KXWMutexGuard guard(&m_lock);
    // Recorded before the post, because a failure reply updates an existing entry and does not
    // create one.
    RecordSnapshot(program, time, path);
    if (m_engine == nullptr) {
        return -1;
    }
    return m_engine->PostSnapshot(path, program, time, option);
}

int32_t KXMediaPlayer::GetSnapshotState(int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    // -1 takes the first entry of the map. Keys are sorted, so that is the entry for -1 if there
    // is one, else the lowest program id. A program without an entry reads as 0, the same as a
    // finished snapshot.
    auto it = program == -1 ? m_snapshots.begin() : m_snapshots.find(program);
    return it != m_snapshots.end() ? it->second.state : 0;
}

int32_t KXMediaPlayer::GetSnapshotResult(int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = program == -1 ? m_snapshots.begin() : m_snapshots.find(program);
    return it != m_snapshots.end() ? it->second.result : 0;
}

int64_t KXMediaPlayer::GetSnapshotTime(int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = program == -1 ? m_snapshots.begin() : m_snapshots.find(program);
    return it != m_snapshots.end() ? it->second.time : 0;
}

// Returns false and leaves the buffer untouched when there is no entry or no room; a path longer
// than the buffer is cut.
bool KXMediaPlayer::GetSnapshotPath(int32_t program, char* buffer, int32_t size) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = program == -1 ? m_snapshots.begin() : m_snapshots.find(program);
    if (it == m_snapshots.end() || buffer == nullptr || size <= 0) {
        return false;
    }
    copyText(buffer, static_cast<size_t>(size), it->second.path);
    return true;
}

// Changes an entry that exists and returns -1 otherwise. Unlike RecordSnapshot it does not create
// one or take over the entry for -1.
int KXMediaPlayer::SetSnapshotPath(const char* path, int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = m_snapshots.find(program);
    if (it == m_snapshots.end()) {
        return -1;
    }
    copyText(it->second.path, sizeof(it->second.path), path);
    return 0;
}

int KXMediaPlayer::SetSnapshotResult(int32_t result, int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = m_snapshots.find(program);
    if (it == m_snapshots.end()) {
        return -1;
    }
    it->second.result = result;
    return 0;
}

// ---- Queries and bookkeeping ----

int KXMediaPlayer::IsStopped() const {
    // The same condition under which OnProgramEvent stops the media thread.
    return m_outputState.load() == 0 && m_status.load() == kKXPlayerIdle ? 1 : 0;
}

// Maps a program id to its cache slot; the caller holds m_tableLock. The whole table is searched
// before a slot is allocated, so an id does not end up in two slots. In work mode 1 one slot
// serves all programs. -1 means not found or table full, so callers must test the result before
// indexing.
int KXMediaPlayer::SlotLocked(int32_t program, bool allocate) {
    if (m_workMode.load() == 1) {
        return 0;
    }
    for (int slot = 0; slot < kKXPlayerProgramSlots; ++slot) {
        if (m_programs[slot].programId.load() == program) {
            return slot;
        }
    }
    KXWLogPrint(kLogModule, 2, "MediaPlayer(0x%p): cache program not exist, %d\n",
                static_cast<void*>(this), program);
    if (!allocate) {
        return -1;
    }
    for (int slot = 0; slot < kKXPlayerProgramSlots; ++slot) {
        KXPlayerProgramCacheEntry& entry = m_programs[slot];
        // -2 marks a free slot. It differs from -1, which stands for all programs elsewhere in
        // this class.
        if (entry.programId.load() == -2) {
            entry.programId.store(program);
            entry.status.store(kKXProgramNew);
            entry.volume.store(1.0f);
            return slot;
        }
    }
    KXWLogPrint(kLogModule, 2,
                "MediaPlayer(0x%p): cache program no space, should not be here, %d\n",
                static_cast<void*>(this), program);
    return -1;
}

// The result is a slot index, not a program id; -1 means that none is present.
int KXMediaPlayer::FirstPresentLocked() const {
    for (int slot = 0; slot < kKXPlayerProgramSlots; ++slot) {
        if (m_programs[slot].present.load() != 0) {
            return slot;
        }
    }
    return -1;
}

// Allocates for an unknown id, so a plain query through it, such as GetProgramStatus, also uses up
// a slot. FindProgramIndex is the variant that leaves the table as it is.
int KXMediaPlayer::FindProgramSlot(int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    return SlotLocked(program, true);
}

int KXMediaPlayer::FindProgramIndex(int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    return SlotLocked(program, false);
}

int KXMediaPlayer::IsProgramPresent(int32_t program) {
    const int slot = FindProgramIndex(program);
    if (slot < 0) {
        KXWLogPrint(kLogModule, 2, "MediaPlayer(0x%p): cache program not valid, %d\n",
                    static_cast<void*>(this), program);
        return 0;
    }
    return m_programs[slot].present.load();
}

// Gives the slot index from FirstPresentLocked, which the caller must not take for a program id.
int KXMediaPlayer::FirstPresentProgram() {
    KXWMutexGuard guard(&m_tableLock);
    return FirstPresentLocked();
}

// The slot can be reused as soon as its id is -2. Clearing present keeps FirstPresentLocked from
// choosing it.
void KXMediaPlayer::FreeProgramSlot(int32_t program) {
    KXWMutexGuard guard(&m_tableLock);
    for (KXPlayerProgramCacheEntry& entry : m_programs) {
        if (entry.programId.load() == program) {
            entry.programId.store(-2);
            entry.present.store(0);
            return;
        }
    }
}

void KXMediaPlayer::ResetProgramCache() {
    KXWMutexGuard guard(&m_tableLock);
    for (KXPlayerProgramCacheEntry& entry : m_programs) {
        entry.present.store(0);
        entry.programId.store(-2);
        entry.status.store(kKXProgramNew);
        entry.displayValue.store(0);
        entry.volume.store(1.0f);
        entry.sampleRate.store(0);
        entry.channels.store(0);
        entry.sampleFormat.store(0);
    }
}

// An unknown program is given a slot by the lookup and so reads as kKXProgramNew. 0 also comes
// back when no slot is left.
int32_t KXMediaPlayer::GetProgramStatus(int32_t program) {
    const int slot = FindProgramSlot(program);
    return slot >= 0 ? m_programs[slot].status.load() : 0;
}

float KXMediaPlayer::GetVolume(int32_t program) {
    const int slot = FindProgramSlot(program);
    return slot >= 0 ? m_programs[slot].volume.load() : 1.0f;
}

int32_t KXMediaPlayer::GetProgramDisplayValue(int32_t program) {
    int slot = -1;
    {
        KXWMutexGuard guard(&m_tableLock);
        slot = SlotLocked(program, false);
        // A program without a slot falls back to the first present one. Both lookups run under one
        // lock, so they see the same table.
        if (slot < 0) {
            slot = FirstPresentLocked();
        }
    }
    return slot >= 0 ? m_programs[slot].displayValue.load() : 0;
}

// Returns a pointer into the cache, not a copy: it stays the player's, and later notifications
// change what it shows. Null until rate, channels and format are all non-zero.
const KXPlayerProgramCacheEntry* KXMediaPlayer::GetProgramAudioFormat(int32_t program) {
    const int slot = FindProgramIndex(program);
    if (slot < 0) {
        return nullptr;
    }
    const KXPlayerProgramCacheEntry& entry = m_programs[slot];
    if (entry.sampleRate.load() == 0 || entry.channels.load() == 0 ||
        entry.sampleFormat.load() == 0) {
        return nullptr;
    }
    return &entry;
}

// The program's own entry decides. For -1 without an entry the state for the whole player is used,
// and another unknown program counts as stopped.
int32_t KXMediaPlayer::GetOutputState(int32_t program) {
    {
        KXWMutexGuard guard(&m_tableLock);
        auto it = m_outputs.find(program);
        if (it != m_outputs.end()) {
            return it->second.state;
        }
    }
    return program == -1 ? m_outputState.load() : 0;
}

int32_t KXMediaPlayer::GetOutputFlags(int32_t program) {
    {
        KXWMutexGuard guard(&m_tableLock);
        auto it = m_outputs.find(program);
        if (it != m_outputs.end()) {
            return it->second.flags;
        }
    }
    return program == -1 ? m_outputFlags.load() : 0;
}

bool KXMediaPlayer::GetOutputURL(int32_t program, char* buffer, int32_t size) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = m_outputs.find(program);
    if (it == m_outputs.end() || buffer == nullptr || size <= 0) {
        return false;
    }
    copyText(buffer, static_cast<size_t>(size), it->second.url);
    return true;
}

// Compares whole strings and returns the first match in ascending order of program id, so of two
// outputs with the same URL the lower id is found.
int32_t KXMediaPlayer::FindOutputProgram(const char* url) {
    KXWMutexGuard guard(&m_tableLock);
    if (url == nullptr) {
        return -1;
    }
    for (const auto& entry : m_outputs) {
        if (std::strcmp(entry.second.url, url) == 0) {
            return entry.first;
        }
    }
    return -1;
}

int32_t KXMediaPlayer::GetDataBlock(uint8_t* buffer, int32_t size) {
    KXWMutexGuard guard(&m_tableLock);
    // Copies the smaller of the two sizes: with 256 bytes stored and room for 100, 100 are copied
    // and returned.
    int32_t length = m_dataBlockLength < size ? m_dataBlockLength : size;
    if (buffer == nullptr || length <= 0) {
        return 0;
    }
    std::memcpy(buffer, m_dataBlock, static_cast<size_t>(length));
    return length;
}

int KXMediaPlayer::SetPlayerStatus(int32_t status, int32_t error) {
    m_status.store(status);
    m_error.store(error);
    return OnPlayerEvent(kKXEventPlayerStatus, -1);
}

// Sets the program's status and derives the play state from it. Status 0 sets the play state
// without a play state event, new and playing raise one, and other values leave the play state
// unchanged. The status event follows in every case.
int KXMediaPlayer::SetProgramStatus(int32_t program, int32_t status) {
    const int slot = FindProgramSlot(program);
    if (slot >= 0) {
        m_programs[slot].status.store(status);
    }
    if (status == 0) {
        m_playState.store(kKXPlayStopped);
    } else if (status == kKXProgramNew) {
        m_playState.store(kKXPlayOpening);
        OnPlayerEvent(kKXEventPlayState, program);
    } else if (status == kKXProgramPlaying) {
        m_playState.store(kKXPlayPlaying);
        OnPlayerEvent(kKXEventPlayState, program);
    }
    OnPlayerEvent(kKXEventProgramStatus, program);
    return 0;
}

void KXMediaPlayer::SetPlayState(int32_t state, int32_t raise, int32_t program) {
    m_playState.store(state);
    if (raise == 1) {
        OnPlayerEvent(kKXEventPlayState, program);
    }
}

// Changes existing entries alone and raises the event just on a real change, so repeating a state
// is silent. The event comes after the lock is released, because a callback may query the table.
void KXMediaPlayer::SetOutputState(int32_t program, int32_t state) {
    bool changed = false;
    {
        KXWMutexGuard guard(&m_tableLock);
        auto it = m_outputs.find(program);
        if (it != m_outputs.end() && it->second.state != state) {
            it->second.state = state;
            changed = true;
        }
    }
    if (changed) {
        OnPlayerEvent(kKXEventOutputState, program);
    }
}

void KXMediaPlayer::SetOutputFlags(int32_t program, int32_t flags) {
    KXWMutexGuard guard(&m_tableLock);
    auto it = m_outputs.find(program);
    if (it != m_outputs.end()) {
        it->second.flags = flags;
    }
}

void KXMediaPlayer::SetOutputURL(int32_t program, const char* url) {
    KXWMutexGuard guard(&m_tableLock);
    // If an entry was recorded for -1 and the program has none, that entry moves to the program
    // with its state and flags, and just the URL is replaced.
    OutputEntry& entry = TakeOverEntry(m_outputs, program);
    copyText(entry.url, sizeof(entry.url), url);
}

// Resets states and tables without raising events. The program slots are not touched;
// ResetProgramCache clears those.
void KXMediaPlayer::ClearPrograms() {
    m_status.store(kKXPlayerIdle);
    m_error.store(0);
    m_outputState.store(0);
    m_outputFlags.store(0);
    KXWMutexGuard guard(&m_tableLock);
    m_outputs.clear();
    m_snapshots.clear();
}
