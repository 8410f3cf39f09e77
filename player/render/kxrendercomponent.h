#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "player/engine/kxplayermsg.h"
#include "util/base/kxwmutex.h"
#include "util/base/kxwthread.h"

class KXPlayerMsgQueue;
class KXProgramRenderer;

// The render engine's window onto the platform output: the clock state of a program's display
// and sound. Called on the render engine's thread.
class KXPlayerRenderAdapter {
public:
    // Fills the program's 48-byte render-state record: 0, or -1 without renderer or record.
    virtual int GetRenderState(int32_t program, void* record) = 0;
    virtual ~KXPlayerRenderAdapter() = default;
};

// What the player calls on its render component; tests install lighter components of their
// own through KXRenderComponentSetFactory. SetWindows and SetAspect are called on the player's
// caller threads.
class KXRenderComponentBase : public KXPlayerRenderAdapter {
public:
    ~KXRenderComponentBase() override = default;
    // Windows by id (id -1 or no ids: windows for programs without one of their own); a count
    // outside 1-256 changes nothing.
    virtual int SetWindows(const int32_t* ids, void* const* handles, int count) = 0;
    virtual int SetAspect(int32_t program, int32_t mode, double ratio) = 0;
};

// The platform side of one player's output: a thread "RenderComponent" that owns one renderer
// (display and sound output) per program, shows and plays what the render engine marks ready,
// obeys the render engine's set-up and render-mode messages and the player's display
// commands, and answers the render engine's clock queries.
//
// Queues, as the player hands them over: `answers` component -> render engine, `commands`
// render engine -> component, `display` player -> component, `displayAnswers` component ->
// engine. Threads: the component's own thread runs everything except GetRenderState (render
// engine thread) and SetWindows/SetAspect (player threads); the component lock guards the
// renderer, window and aspect tables against those calls.
class KXRenderComponent : public KXThreadClass, public KXRenderComponentBase {
public:
    KXRenderComponent(KXPlayerMsgQueue* answers, KXPlayerMsgQueue* commands,
                      KXPlayerMsgQueue* display, KXPlayerMsgQueue* displayAnswers);
    // Stops and joins the thread, then destroys every renderer.
    ~KXRenderComponent() override;

    int SetWindows(const int32_t* ids, void* const* handles, int count) override;
    int SetAspect(int32_t program, int32_t mode, double ratio) override;
    int GetRenderState(int32_t program, void* record) override;
    int Run() override;

    // For the checks: the window a program's renderer was made for (null: none), its state
    // (-1 without renderer) and whether it has a display and a sound output.
    void* GetRendererWindow(int32_t program);
    int32_t GetRendererState(int32_t program);
    int HasDisplay(int32_t program);
    int HasSoundOutput(int32_t program);

private:
    struct Aspect {
        int32_t mode;
        double ratio;
    };

    void HandleEngineMessage(KXPlayerMsg* msg);
    void HandleDisplayMessage(KXPlayerMsg* msg);
    void SetUp(KXPlayerMsg* msg);
    void HandlePendingStops();
    // Renderers the message addresses: one program, or every one for a negative program.
    template <typename Fn>
    void ForEach(int32_t program, Fn fn);
    void DestroyRenderer(int32_t program);
    void DestroyAll();
    void Answer(KXPlayerMsg* msg);
    bool AllIdle();

    KXWMutex m_lock = nullptr;
    std::map<int32_t, std::unique_ptr<KXProgramRenderer>> m_renderers;
    KXPlayerMsgQueue* m_commands;        // A: render engine -> component
    KXPlayerMsgQueue* m_answers;         // B: component -> render engine
    KXPlayerMsgQueue* m_display;         // D: player -> component
    KXPlayerMsgQueue* m_displayAnswers;  // C: component -> engine
    KXWEvent m_wake{};
    std::map<int32_t, void*> m_windows;
    std::deque<void*> m_freeWindows;
    std::map<int32_t, KXPlayerMsg> m_pendingStops;
    std::map<int32_t, std::array<uint8_t, 28>> m_fishEye;
    std::map<int32_t, Aspect> m_aspects;
};

// How the player makes a render component over its four queues: A render component to render
// engine, B render engine to component, D player to component, C component to engine. The
// default maker makes a KXRenderComponent.
using KXRenderComponentFactory = KXRenderComponentBase* (*)(KXPlayerMsgQueue* a,
                                                            KXPlayerMsgQueue* b,
                                                            KXPlayerMsgQueue* d,
                                                            KXPlayerMsgQueue* c);
// Installs the maker (null restores the default) and returns the previous one.
KXRenderComponentFactory KXRenderComponentSetFactory(KXRenderComponentFactory factory);
// A new component from the installed maker.
KXRenderComponentBase* KXRenderComponentCreate(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                               KXPlayerMsgQueue* d, KXPlayerMsgQueue* c);
