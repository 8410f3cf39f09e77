/*
 * Runs the output thread of one player. Run takes at most one message from the engine queue and
 * one from the display queue per pass, lets every renderer render, settles stops that wait for
 * their sound, and then sleeps on m_wake if nothing is left to do. Messages carry a program number
 * in their first four payload bytes, and a negative number addresses every renderer. Settings that
 * arrive before a program exists are kept in tables and applied when SetUp makes its renderer.
 * Calls from other threads share the renderer, window and aspect tables with this thread under
 * m_lock.
 */
#include "player/render/kxrendercomponent.h"

#include <atomic>
#include <cstring>

#include "platform/media/soundout.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxprogramrenderer.h"
#include "util/base/kxwclock.h"

namespace {

// Engine messages the component takes (from the render engine).
constexpr uint32_t kSetUp = 15;
constexpr uint32_t kRenderQueues = 31;
constexpr uint32_t kRenderMode = 27;
constexpr uint32_t kResetState = 17;
constexpr uint32_t kVolume = 0x040E0042;
constexpr uint32_t kOption = 0x040E0046;
constexpr uint32_t kViewState = 0x040E004C;
constexpr uint32_t kReport = 16;
constexpr int32_t kReportViewState = 19;
// Display messages (from the player).
constexpr uint32_t kDisplayCommand = 34;
constexpr uint32_t kFishEye = 37;
constexpr uint32_t kAspect = 38;
constexpr int32_t kFishEyeBytes = 28;

// Integers travel in big-endian order, so the bytes 00 00 01 02 read as 258 after the swap. The
// last offset that still fits a 512-byte payload is 508; beyond it the result is 0, which callers
// cannot tell from a real 0.
int32_t readI32(const KXPlayerMsg& msg, int32_t offset) {
    if (offset + 4 > kKXPlayerMsgPayloadMax) {
        return 0;
    }
    uint32_t v = 0;
    std::memcpy(&v, msg.payload + offset, 4);
    return static_cast<int32_t>(__builtin_bswap32(v));
}

// Also big-endian. SetUp and the queue message use it at offsets 4 and 12 to carry frame queue
// pointers as 64-bit numbers.
int64_t readI64(const KXPlayerMsg& msg, int32_t offset) {
    uint64_t v = 0;
    std::memcpy(&v, msg.payload + offset, 8);
    return static_cast<int64_t>(__builtin_bswap64(v));
}

// Unlike the integers, a double is copied in the machine's own byte order, so a sender must not
// swap it.
double readDouble(const KXPlayerMsg& msg, int32_t offset) {
    double v = 0;
    std::memcpy(&v, msg.payload + offset, 8);
    return v;
}

// Every queue of the player is made with the 512-byte payload; the last bytes of a payload
// field never run past it.
int32_t restLength(const KXPlayerMsg& msg, int32_t offset) {
    // The stated length is capped first, as it may exceed the payload. With length 20 and offset 4
    // the field has 16 bytes; with length 3 it has none.
    const int32_t length = std::min(msg.length, kKXPlayerMsgPayloadMax);
    return length > offset ? length - offset : 0;
}

// The queue order is a, b, d, c: the display queue comes before its answers, and the constructor
// takes them in that same order.
KXRenderComponentBase* makeDefault(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b, KXPlayerMsgQueue* d,
                                   KXPlayerMsgQueue* c) {
    return new KXRenderComponent(a, b, d, c);
}

std::atomic<KXRenderComponentFactory> gFactory{makeDefault};

}  // namespace

// The exchange is a single atomic step, so the returned maker is exactly the one replaced and can
// be passed back later to restore it.
KXRenderComponentFactory KXRenderComponentSetFactory(KXRenderComponentFactory factory) {
    return gFactory.exchange(factory != nullptr ? factory : makeDefault);
}

KXRenderComponentBase* KXRenderComponentCreate(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                               KXPlayerMsgQueue* d, KXPlayerMsgQueue* c) {
    return gFactory.load()(a, b, d, c);
}

KXRenderComponent::KXRenderComponent(KXPlayerMsgQueue* answers, KXPlayerMsgQueue* commands,
                                     KXPlayerMsgQueue* display, KXPlayerMsgQueue* displayAnswers)
    : m_commands(commands),
      m_answers(answers),
      m_display(display),
      m_displayAnswers(displayAnswers) {
    // The lock, the event and the queue hooks must exist before Start, because the new thread may
    // use them at once.
    KXWMutexCreate(&m_lock);
    KXWEventCreate(&m_wake);
    if (m_commands != nullptr) {
        m_commands->SetEvents(&m_wake, nullptr);
    }
    if (m_display != nullptr) {
        m_display->SetEvents(&m_wake, nullptr);
    }
    SetName("RenderComponent");
    Start();
}

KXRenderComponent::~KXRenderComponent() {
    // Under the event lock: the thread cannot slip between its running test and its wait.
    KXWEventLock(&m_wake);
    Stop();
    KXWEventSignal(&m_wake);
    KXWEventUnlock(&m_wake);
    Join();
    // The queues outlive this object's event, so they are unhooked before it is destroyed. This
    // follows Join, when the thread no longer waits on the event.
    if (m_commands != nullptr) {
        m_commands->SetEvents(nullptr, nullptr);
    }
    if (m_display != nullptr) {
        m_display->SetEvents(nullptr, nullptr);
    }
    // DestroyAll takes m_lock, so it has to run before the mutex goes.
    DestroyAll();
    KXWEventDestroy(&m_wake);
    KXWMutexDestroy(&m_lock);
}

// Only fills the tables that SetUp reads. A renderer that already exists keeps the window it was
// made for.
int KXRenderComponent::SetWindows(const int32_t* ids, void* const* handles, int count) {
    if (handles == nullptr || count < 1 || count > 256) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    for (int i = 0; i < count; ++i) {
        if (ids != nullptr && ids[i] != -1) {
            m_windows[ids[i]] = handles[i];
        } else {
            // Unassigned windows are handed out in the order they were given, one per program that
            // has none of its own.
            m_freeWindows.push_back(handles[i]);
        }
    }
    return 0;
}

// Records the value for the next SetUp of the program. A running renderer changes its aspect
// through the aspect message instead. Program -1 sets the value that overrides the individual
// ones.
int KXRenderComponent::SetAspect(int32_t program, int32_t mode, double ratio) {
    KXWMutexGuard guard(&m_lock);
    m_aspects[program] = Aspect{mode, ratio};
    return 0;
}

int KXRenderComponent::GetRenderState(int32_t program, void* record) {
    if (record == nullptr) {
        return -1;
    }
    // Held through the call below as well, so that the component's thread cannot destroy the
    // renderer while it fills the record.
    KXWMutexGuard guard(&m_lock);
    auto found = m_renderers.find(program);
    if (found == m_renderers.end() || found->second == nullptr) {
        return -1;
    }
    return found->second->GetRenderState(static_cast<KXPlayerRenderState*>(record));
}

void* KXRenderComponent::GetRendererWindow(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    auto found = m_renderers.find(program);
    return found != m_renderers.end() && found->second != nullptr ? found->second->GetWindow()
                                                                  : nullptr;
}

int32_t KXRenderComponent::GetRendererState(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    auto found = m_renderers.find(program);
    return found != m_renderers.end() && found->second != nullptr ? found->second->GetState() : -1;
}

int KXRenderComponent::HasDisplay(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    auto found = m_renderers.find(program);
    return found != m_renderers.end() && found->second != nullptr &&
           found->second->GetDisplay() != nullptr;
}

int KXRenderComponent::HasSoundOutput(int32_t program) {
    KXWMutexGuard guard(&m_lock);
    auto found = m_renderers.find(program);
    return found != m_renderers.end() && found->second != nullptr &&
           found->second->HasSoundOutput();
}

// A destroyed renderer leaves a null entry in the map, hence the null tests. The callback must not
// destroy the renderer it is given or add entries to the table during the walk.
template <typename Fn>
void KXRenderComponent::ForEach(int32_t program, Fn fn) {
    // Only this thread changes the table, so walking it needs no lock.
    if (program < 0) {
        for (auto& entry : m_renderers) {
            if (entry.second != nullptr) {
                fn(entry.first, entry.second.get());
            }
        }
        return;
    }
    auto found = m_renderers.find(program);
    if (found != m_renderers.end() && found->second != nullptr) {
        fn(found->first, found->second.get());
    }
}

// Empties the entry but keeps its key, so iterators over the table stay valid and a later SetUp
// can fill the same entry again. Unknown programs are ignored.
void KXRenderComponent::DestroyRenderer(int32_t program) {
    std::unique_ptr<KXProgramRenderer> gone;
    KXWMutexGuard guard(&m_lock);
    auto found = m_renderers.find(program);
    if (found != m_renderers.end()) {
        gone = std::move(found->second);
        gone.reset();  // destroyed under the lock: a clock query never sees a dying renderer
    }
}

void KXRenderComponent::DestroyAll() {
    KXWMutexGuard guard(&m_lock);
    for (auto& entry : m_renderers) {
        entry.second.reset();
    }
}

// A param of 0 tells the sender that the message is done. A report keeps its param, since that
// says which report it is.
void KXRenderComponent::Answer(KXPlayerMsg* msg) {
    if (msg->id != kReport) {
        msg->param = 0;
    }
    if (m_answers != nullptr) {
        m_answers->Put(msg);
    }
}

// The payload holds the program at 0, the video queue at 4 and the audio queue at 12. A param of 0
// makes a renderer, 2 gives new queues to existing ones, and other values change nothing. The
// caller sends the answer in each case.
void KXRenderComponent::SetUp(KXPlayerMsg* msg) {
    const int32_t program = readI32(*msg, 0);
    auto* video = reinterpret_cast<KXPlayerFrameQueue*>(readI64(*msg, 4));
    auto* audio = reinterpret_cast<KXPlayerFrameQueue*>(readI64(*msg, 12));
    if (msg->param == 2) {
        if (video != nullptr) {
            video->SetConsumerEvent(&m_wake);
        }
        if (audio != nullptr) {
            audio->SetConsumerEvent(&m_wake);
        }
        ForEach(program, [&](int32_t, KXProgramRenderer* r) { r->SetQueues(video, audio); });
        return;
    }
    if (msg->param != 0) {
        return;
    }
    void* window = nullptr;
    Aspect aspect{0, 0};
    bool haveAspect = false;
    const uint8_t* fishEye = nullptr;
    std::array<uint8_t, kFishEyeBytes> fishEyeCopy{};
    {
        KXWMutexGuard guard(&m_lock);
        auto existing = m_renderers.find(program);
        // A repeated set-up keeps the running renderer and its queues, and just reports its
        // display in value again.
        if (existing != m_renderers.end() && existing->second != nullptr) {
            msg->value = reinterpret_cast<intptr_t>(existing->second->GetDisplay());
            return;
        }
        auto assigned = m_windows.find(program);
        if (assigned != m_windows.end()) {
            window = assigned->second;
        } else if (!m_freeWindows.empty()) {
            // The window is recorded as the program's own, so a program that is stopped and set up
            // again gets the same window back. Without this each restart would use up another free
            // one.
            window = m_freeWindows.front();
            m_freeWindows.pop_front();
            m_windows[program] = window;
        }
        // The entry for every program (-1) wins over the program's own. Both are copied out here
        // because SetAspect may change the table from another thread once the lock is released.
        auto all = m_aspects.find(-1);
        auto own = m_aspects.find(program);
        if (all != m_aspects.end()) {
            aspect = all->second;
            haveAspect = true;
        } else if (own != m_aspects.end()) {
            aspect = own->second;
            haveAspect = true;
        }
    }
    // No lock is needed: the fish-eye table is touched only by the component's thread. The -1
    // entry takes precedence here too.
    auto fishAll = m_fishEye.find(-1);
    auto fishOwn = m_fishEye.find(program);
    if (fishAll != m_fishEye.end()) {
        fishEyeCopy = fishAll->second;
        fishEye = fishEyeCopy.data();
    } else if (fishOwn != m_fishEye.end()) {
        fishEyeCopy = fishOwn->second;
        fishEye = fishEyeCopy.data();
    }
    if (video != nullptr) {
        video->SetConsumerEvent(&m_wake);
    }
    if (audio != nullptr) {
        audio->SetConsumerEvent(&m_wake);
    }
    // Built and configured outside the table, so other threads' queries find no renderer at all
    // until it is complete.
    auto renderer = std::make_unique<KXProgramRenderer>(window);
    renderer->SetOwnerThread(this);
    renderer->SetDisplayMode(msg->type);
    renderer->SetQueues(video, audio);
    if (fishEye != nullptr) {
        DisplayInfoFishEye info;
        std::memcpy(info.bytes, fishEye, kFishEyeBytes);
        renderer->SetFishEyeInfo(&info);
    }
    if (haveAspect) {
        renderer->SetAspect(aspect.mode, aspect.ratio);
    }
    // Read before the move below, which leaves the local pointer null.
    msg->value = reinterpret_cast<intptr_t>(renderer->GetDisplay());
    KXWMutexGuard guard(&m_lock);
    m_renderers[program] = std::move(renderer);
}

// Handles one message from the render engine and sends it back as its own answer. A stopping
// request is the exception: its answer is held until HandlePendingStops sends it.
void KXRenderComponent::HandleEngineMessage(KXPlayerMsg* msg) {
    const int32_t program = readI32(*msg, 0);
    switch (msg->id) {
        case kSetUp:
            SetUp(msg);
            break;
        case kRenderQueues: {
            auto* video = reinterpret_cast<KXPlayerFrameQueue*>(readI64(*msg, 4));
            auto* audio = reinterpret_cast<KXPlayerFrameQueue*>(readI64(*msg, 12));
            ForEach(program, [&](int32_t, KXProgramRenderer* r) { r->SetQueues(video, audio); });
            break;
        }
        case kRenderMode: {
            const int32_t mode = readI32(*msg, 4);
            // The ids are collected first, since destroying a renderer inside the callback would
            // free the object the walk is working on. The renderers are gone before the answer
            // goes out.
            std::vector<int32_t> stopped;
            ForEach(program, [&](int32_t id, KXProgramRenderer* r) {
                r->SetState(mode);
                if (mode == KXProgramRenderer::kStopped) {
                    stopped.push_back(id);
                }
            });
            for (int32_t id : stopped) {
                DestroyRenderer(id);
            }
            if (mode == KXProgramRenderer::kStopping) {
                // The message is copied because Run reuses its buffer for the next one. Negative
                // programs share the key -1, which HandlePendingStops looks up first.
                m_pendingStops[program < 0 ? -1 : program] = *msg;
                return;  // answered once the sound has played out
            }
            break;
        }
        case kResetState:
            ForEach(program, [](int32_t, KXProgramRenderer* r) { r->ResetState(); });
            break;
        case kVolume:
            if (msg->param == 2) {
                const double volume = readDouble(*msg, 4);
                ForEach(program, [&](int32_t, KXProgramRenderer* r) { r->SetVolume(volume); });
            }
            break;
        case kOption: {
            // The option's data starts after the program number, so its length leaves out those
            // four bytes.
            const int32_t length = restLength(*msg, 4);
            ForEach(program, [&](int32_t, KXProgramRenderer* r) {
                r->HandleOption(msg->param, msg->payload + 4, length);
            });
            break;
        }
        case kViewState: {
            constexpr int32_t kCapacity = kKXPlayerMsgPayloadMax - 4;
            if (program >= 0) {
                auto found = m_renderers.find(program);
                if (found != m_renderers.end() && found->second != nullptr &&
                    found->second->GetDisplay() != nullptr) {
                    // The state is written behind the program number, which stays in place for the
                    // receiver. A state of 60 bytes gives a message length of 64; a failed call or
                    // a length out of range gives 4, with no state. Without a display the message
                    // keeps its id and is answered plainly.
                    int32_t length = 0;
                    if (found->second->GetViewState(msg->payload + 4, kCapacity, &length) != 0 ||
                        length < 0 || length > kCapacity) {
                        length = 0;
                    }
                    msg->id = kReport;
                    msg->param = kReportViewState;
                    msg->length = 4 + length;
                }
            } else {
                ForEach(program, [&](int32_t, KXProgramRenderer* r) {
                    int32_t length = 0;
                    r->GetViewState(msg->payload + 4, kCapacity, &length);
                });
            }
            break;
        }
        default:  // snapshots and everything else: answered
            break;
    }
    Answer(msg);
}

// Handles one message from the player. The answer goes to the display answer queue, not to the
// render engine, and has param 0 whatever the display returned.
void KXRenderComponent::HandleDisplayMessage(KXPlayerMsg* msg) {
    const int32_t program = readI32(*msg, 0);
    switch (msg->id) {
        case kDisplayCommand: {
            const int32_t length = restLength(*msg, 4);
            ForEach(program, [&](int32_t, KXProgramRenderer* r) {
                r->HandleCommand(msg->param, msg->payload + 4, length);
            });
            break;
        }
        case kFishEye: {
            std::array<uint8_t, kFishEyeBytes> record{};
            // The stated size is limited by what the message really holds, then by the record
            // size. A message of length 20 that states 28 bytes has 12 after offset 8, so 12 are
            // copied and the other 16 stay zero.
            const int32_t given = std::min(readI32(*msg, 4), restLength(*msg, 8));
            if (given > 0) {
                std::memcpy(record.data(), msg->payload + 8,
                            static_cast<size_t>(std::min(given, kFishEyeBytes)));
            }
            // Kept even when no renderer matches, so that a program set up later still gets it.
            m_fishEye[program < 0 ? -1 : program] = record;
            DisplayInfoFishEye info;
            std::memcpy(info.bytes, record.data(), kFishEyeBytes);
            ForEach(program, [&](int32_t, KXProgramRenderer* r) { r->SetFishEyeInfo(&info); });
            break;
        }
        case kAspect: {
            const int32_t mode = readI32(*msg, 4);
            const double ratio = readDouble(*msg, 8);
            {
                // Locked because SetAspect writes this table from the player's threads. The lock
                // is released before the renderers are called.
                KXWMutexGuard guard(&m_lock);
                m_aspects[program < 0 ? -1 : program] = Aspect{mode, ratio};
            }
            ForEach(program, [&](int32_t, KXProgramRenderer* r) { r->SetAspect(mode, ratio); });
            break;
        }
        default:
            break;
    }
    msg->param = 0;
    if (m_displayAnswers != nullptr) {
        m_displayAnswers->Put(msg);
    }
}

// Answers the held stopping requests whose renderers have reached kStopped. A request for every
// program goes first, and while it waits the single ones wait with it.
void KXRenderComponent::HandlePendingStops() {
    auto all = m_pendingStops.find(-1);
    if (all != m_pendingStops.end()) {
        for (auto& entry : m_renderers) {
            if (entry.second != nullptr &&
                entry.second->GetState() != KXProgramRenderer::kStopped) {
                return;
            }
        }
        KXPlayerMsg msg = all->second;
        m_pendingStops.erase(all);
        // Destroyed before the answer: the render engine frees the queues once it has it.
        DestroyAll();
        Answer(&msg);
        return;
    }
    for (auto it = m_pendingStops.begin(); it != m_pendingStops.end();) {
        auto found = m_renderers.find(it->first);
        // A program without a renderer counts as stopped, so a request for an unknown program is
        // answered on the next check instead of waiting forever.
        const bool done = found == m_renderers.end() || found->second == nullptr ||
                          found->second->GetState() == KXProgramRenderer::kStopped;
        if (!done) {
            ++it;
            continue;
        }
        KXPlayerMsg msg = it->second;
        const int32_t program = it->first;
        // Erasing returns the next entry, which keeps the loop valid; the message and the key were
        // copied out just before.
        it = m_pendingStops.erase(it);
        DestroyRenderer(program);
        Answer(&msg);
    }
}

// With no renderers the answer is true, so a component without programs sleeps until a message
// wakes it.
bool KXRenderComponent::AllIdle() {
    for (auto& entry : m_renderers) {
        if (entry.second != nullptr && !entry.second->IsIdle()) {
            return false;
        }
    }
    return true;
}

int KXRenderComponent::Run() {
    KXPlayerMsg msg;
    while (IsRunning()) {
        if (m_commands != nullptr && m_commands->Take(&msg) == 0) {
            HandleEngineMessage(&msg);
        }
        if (m_display != nullptr && m_display->Take(&msg) == 0) {
            HandleDisplayMessage(&msg);
        }
        for (auto& entry : m_renderers) {
            if (entry.second != nullptr) {
                entry.second->Render();
            }
        }
        // Read before the stops are handled, so the pass that settles the last one still skips the
        // wait. While stops are pending the loop keeps polling, because it has to call Render and
        // look at the states again.
        const bool stopsPending = !m_pendingStops.empty();
        HandlePendingStops();
        bool waited = false;
        if (!stopsPending) {
            KXWEventLock(&m_wake);
            // Tested under the event lock, so the destructor's stop cannot fall between the test
            // and the wait. The queues are tested as well because a pass takes only one message
            // from each: with three waiting, two are left and the loop must go round again.
            if (IsRunning() && AllIdle() && (m_commands == nullptr || m_commands->IsEmpty()) &&
                (m_display == nullptr || m_display->IsEmpty())) {
                waited = true;
                KXWEventWait(&m_wake);
            }
            KXWEventUnlock(&m_wake);
        }
        // A loop that waited has given the processor up already; one that did not yields here.
        if (!waited) {
            KXWSleep(1);
        }
    }
    // Called here, at the end of Run, so that it runs on the component's own thread.
    platform::SoundSystem::endThread();
    return 0;
}
