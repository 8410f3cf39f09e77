#pragma once

#include <cstdint>
#include <memory>

#include "player/engine/kxplayerprogram.h"
#include "util/base/kxwmutex.h"

class KXDisplay;
class KXDirectSoundOut;
class KXPlayerFrameQueue;
struct KXPlayerFrameSlot;
class KXThreadClass;
struct DisplayInfoFishEye;

// Display kinds, in the order the renderer tries them after the OpenGL display.
enum KXDisplayKind : int32_t {
    KX_DISPLAY_KIND_NONE = 0,
    KX_DISPLAY_KIND_DXVAHD = 1,
    KX_DISPLAY_KIND_DXVA2 = 2,
    KX_DISPLAY_KIND_DDRAW = 3,
    KX_DISPLAY_KIND_OPENGL = 4,
};

// Makes a display of one kind, or null when this build has none of that kind.
using KXDisplayMaker = KXDisplay* (*)();
// Installs the maker of a kind (null: the build's own) and returns the previous one. The
// displays that are not part of this build have no maker until theirs is installed.
KXDisplayMaker KXProgramRendererSetDisplayMaker(int32_t kind, KXDisplayMaker maker);

// One program's output inside the render component: its display bound to the program's video
// window and its sound output. Runs on the component's thread, except GetRenderState (render
// engine thread), which the renderer lock guards together with the sound output.
class KXProgramRenderer {
public:
    enum State : int32_t { kPlay = 1, kPause = 2, kHidden = 3, kStopped = 4, kStopping = 5 };

    explicit KXProgramRenderer(void* window);
    ~KXProgramRenderer();
    KXProgramRenderer(const KXProgramRenderer&) = delete;
    KXProgramRenderer& operator=(const KXProgramRenderer&) = delete;

    // The thread that drives this renderer: displays give up waits on other threads once it is
    // asked to stop.
    void SetOwnerThread(const KXThreadClass* owner) { m_owner = owner; }
    void SetDisplayMode(int32_t mode);
    void SetQueues(KXPlayerFrameQueue* video, KXPlayerFrameQueue* audio);
    void Render();
    void SetState(int32_t state);
    int32_t GetState() const { return m_state; }
    void ResetState();
    int GetRenderState(KXPlayerRenderState* record);
    int IsIdle();
    int SetVolume(double volume);
    int HandleOption(int32_t option, const uint8_t* data, int32_t length);
    KXDisplay* GetDisplay() const { return m_display.get(); }
    int32_t GetDisplayKind() const { return m_displayKind; }
    void* GetWindow() const { return m_window; }
    bool HasSoundOutput() const { return m_sound != nullptr; }

    // Pass-throughs to the display; -1 without one.
    int HandleCommand(int32_t type, const uint8_t* data, int32_t size);
    int SetFishEyeInfo(const DisplayInfoFishEye* info);
    int SetAspect(int32_t mode, double ratio);
    int GetViewState(uint8_t* buffer, int32_t capacity, int32_t* length);

private:
    void ChooseDisplay();
    void DropDisplay();
    void ApplyState();
    // Tells the sound output the format of `sound`, the ready front frame; whether it has a
    // buffer to play it in. Says once when it has none.
    bool PlaysSound(const KXPlayerFrameSlot* sound);

    void* m_window;
    const KXThreadClass* m_owner = nullptr;
    int32_t m_state = kPlay;
    KXPlayerFrameQueue* m_video = nullptr;
    KXPlayerFrameQueue* m_audio = nullptr;
    uint64_t m_lastRefresh = 0;
    KXPlayerRenderState m_renderState;
    KXWMutex m_lock = nullptr;
    int32_t m_displayKind = KX_DISPLAY_KIND_NONE;
    int32_t m_displayMode = 0;
    std::unique_ptr<KXDisplay> m_display;
    std::unique_ptr<KXDirectSoundOut> m_sound;
    int32_t m_lastRenderResult = 0;
    // The sound output could make no buffer for the current format (a machine without a sound
    // device): its frames are let go as without a sound output, so that they do not fill the
    // queue and hold the pictures back. Guarded by m_lock.
    bool m_soundMuted = false;
};
