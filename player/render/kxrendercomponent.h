#pragma once

#include <cstdint>

class KXPlayerMsgQueue;

// The render engine's window onto the platform output: the clock state of a program's display
// and sound. Called on the render engine's thread.
class KXPlayerRenderAdapter {
public:
    // Fills the program's 48-byte render-state record: 0, or -1 without renderer or record.
    virtual int GetRenderState(int32_t program, void* record) = 0;
    virtual ~KXPlayerRenderAdapter() = default;
};

// The platform side of one player's output (displays and sound), made by the player for the
// display stage and destroyed with the engine. The destructor stops and joins its thread.
// SetWindows and SetAspect are called on the player's caller threads.
class KXRenderComponent : public KXPlayerRenderAdapter {
public:
    ~KXRenderComponent() override = default;
    // Windows by id (id -1 or no ids: windows for programs without one of their own); a count
    // outside 1-256 changes nothing.
    virtual int SetWindows(const int32_t* ids, void* const* handles, int count) = 0;
    virtual int SetAspect(int32_t program, int32_t mode, double ratio) = 0;
};

// How the player makes a render component over its four queues: A render component to render
// engine, B render engine to component, D player to component, C component to engine. The
// render package installs its maker; until one is installed no component is made.
using KXRenderComponentFactory = KXRenderComponent* (*)(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                                        KXPlayerMsgQueue* d, KXPlayerMsgQueue* c);
// Installs the maker (null removes it) and returns the previous one.
KXRenderComponentFactory KXRenderComponentSetFactory(KXRenderComponentFactory factory);
// A new component from the installed maker, or null when none is installed.
KXRenderComponent* KXRenderComponentCreate(KXPlayerMsgQueue* a, KXPlayerMsgQueue* b,
                                           KXPlayerMsgQueue* d, KXPlayerMsgQueue* c);
