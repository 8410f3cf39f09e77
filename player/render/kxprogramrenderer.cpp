/*
 * Plays one program by moving pictures and sound from two frame queues to a display and a sound
 * output. SetQueues creates or drops those outputs, SetState records what should happen, and
 * repeated calls to Render carry it out, while IsIdle tells whether Render has queued work. A
 * nonzero display mode prefers the OpenGL display, which takes pictures from the queue itself; for
 * other displays Render removes them. m_lock guards changes to the sound output and the state
 * record that GetRenderState copies out; the display is used without it.
 */
#include "player/render/kxprogramrenderer.h"

#include <array>
#include <atomic>
#include <cstring>

#include "player/audio/kxdirectsoundout.h"
#include "player/engine/kxplayerframequeue.h"
#include "player/render/kxddrawdisplay.h"
#include "player/render/kxdisplay.h"
#include "player/render/kxopengldisplay.h"
#include "util/base/kxwclock.h"
#include "util/base/kxwlog.h"

namespace {

// The caller owns the new object; ChooseDisplay puts it straight into a unique_ptr.
KXDisplay* makeDDrawDisplay() {
    return new KXDDrawDisplay();
}

KXDisplay* makeOpenGLDisplay() {
    return new KXOpenGLDisplay();
}

// The displays this build has of its own.
KXDisplayMaker builtInMaker(int32_t kind) {
    switch (kind) {
        case KX_DISPLAY_KIND_DDRAW:
            return makeDDrawDisplay;
        case KX_DISPLAY_KIND_OPENGL:
            return makeOpenGLDisplay;
        default:
            return nullptr;
    }
}

// Makers by kind (index = KXDisplayKind). The Direct3D kinds join when their displays are
// built; until then they have none and the choice falls through.
std::array<std::atomic<KXDisplayMaker>, 5>& makers() {
    // Function-local statics are initialised once, even with several threads calling, so the table
    // is complete before its first use. The entries are atomic because makers can be replaced
    // later.
    static std::array<std::atomic<KXDisplayMaker>, 5> table{};
    static const bool filled = [] {
        for (int32_t kind = 0; kind < static_cast<int32_t>(table.size()); ++kind) {
            table[static_cast<size_t>(kind)].store(builtInMaker(kind));
        }
        return true;
    }();
    (void)filled;
    return table;
}

KXDisplay* makeDisplay(int32_t kind) {
    // The kind is used as an index unchecked, so it must be one of the table's five.
    KXDisplayMaker maker = makers()[static_cast<size_t>(kind)].load();
    return maker != nullptr ? maker() : nullptr;
}

// The Direct3D kinds, then the software display, in the order they are tried.
constexpr int32_t kChoiceOrder[] = {KX_DISPLAY_KIND_DXVAHD, KX_DISPLAY_KIND_DXVA2,
                                    KX_DISPLAY_KIND_DDRAW};
constexpr int kLogModule = 5;
// Clock queries reach the sound output at most this often.
constexpr uint64_t kRefreshMs = 9;

}  // namespace

KXDisplayMaker KXProgramRendererSetDisplayMaker(int32_t kind, KXDisplayMaker maker) {
    // Kind NONE has no replaceable maker, and the upper bound keeps the index inside the table.
    if (kind <= KX_DISPLAY_KIND_NONE || kind > KX_DISPLAY_KIND_OPENGL) {
        return nullptr;
    }
    // Passing null restores the built-in maker, which is itself null for the Direct3D kinds.
    if (maker == nullptr) {
        maker = builtInMaker(kind);
    }
    // The swap hands back the previous maker, so a caller can put it back later. Displays already
    // made are not affected.
    return makers()[static_cast<size_t>(kind)].exchange(maker);
}

KXProgramRenderer::KXProgramRenderer(void* window) : m_window(window) {
    KXWMutexCreate(&m_lock);
    // Filling with 0xFF makes the signed integer fields -1, the mark for "not yet known" that
    // Render tests before storing a start tick.
    std::memset(&m_renderState, 0xFF, sizeof(m_renderState));
}

KXProgramRenderer::~KXProgramRenderer() {
    // The render engine frees the queues after the component's answer; from now on nothing of
    // theirs may signal the component's wake event.
    if (m_video != nullptr) {
        m_video->SetConsumerEvent(nullptr);
    }
    if (m_audio != nullptr) {
        m_audio->SetConsumerEvent(nullptr);
    }
    {
        KXWMutexGuard guard(&m_lock);
        if (m_sound != nullptr) {
            m_sound->Stop();
        }
        m_sound.reset();
    }
    DropDisplay();
    // Last, because the guard above still needs the lock.
    KXWMutexDestroy(&m_lock);
}

void KXProgramRenderer::DropDisplay() {
    if (m_display != nullptr) {
        m_display->Detach();
        m_display.reset();
    }
    // Render and IsIdle go by the kind, so it must not keep saying OpenGL once the display is
    // gone.
    m_displayKind = KX_DISPLAY_KIND_NONE;
}

void KXProgramRenderer::ChooseDisplay() {
    if (m_display != nullptr || m_window == nullptr) {
        return;
    }
    auto tryKind = [this](int32_t kind) {
        std::unique_ptr<KXDisplay> display(makeDisplay(kind));
        // No maker for this kind: the caller moves on to the next one.
        if (display == nullptr) {
            return false;
        }
        display->SetOwnerThread(m_owner);
        // A display that fails to attach is detached and freed here; members change only after
        // success.
        if (display->Attach(m_window) != 0) {
            display->Detach();
            return false;
        }
        m_display = std::move(display);
        m_displayKind = kind;
        return true;
    };
    // OpenGL is tried only for a nonzero mode. If it attaches, the loop below ends at once; if
    // not, the usual order applies.
    if (m_displayMode != 0 && tryKind(KX_DISPLAY_KIND_OPENGL)) {
        m_display->SetDisplayMode(m_displayMode);
    }
    for (int32_t kind : kChoiceOrder) {
        if (m_display != nullptr || tryKind(kind)) {
            break;
        }
    }
}

void KXProgramRenderer::SetQueues(KXPlayerFrameQueue* video, KXPlayerFrameQueue* audio) {
    m_video = video;
    m_audio = audio;
    // A null queue means that side has ended, so its output is dropped; otherwise an existing
    // output is kept and pointed at the new queue.
    if (video != nullptr) {
        ChooseDisplay();
        if (m_display != nullptr) {
            m_display->SetFrameQueue(video);
        }
    } else {
        DropDisplay();
    }
    if (audio != nullptr) {
        if (m_sound == nullptr) {
            auto sound = std::make_unique<KXDirectSoundOut>();
            sound->SetSourceQueue(audio);
            // The output is opened outside the lock and published under it only once it works.
            // After a failure m_sound stays null, and Render discards the audio instead.
            if (sound->Open(m_window) != 0) {
                sound->Stop();
            } else {
                KXWMutexGuard guard(&m_lock);
                m_sound = std::move(sound);
                m_soundMuted = false;
            }
        } else {
            KXWMutexGuard guard(&m_lock);
            m_sound->SetSourceQueue(audio);
        }
    } else if (m_sound != nullptr) {
        KXWMutexGuard guard(&m_lock);
        m_sound->Stop();
        m_sound.reset();
    }
}

void KXProgramRenderer::SetDisplayMode(int32_t mode) {
    // Stored first, because ChooseDisplay reads it when picking the display.
    m_displayMode = mode;
    // Only a nonzero mode forces a change of display. Going back to 0 keeps the OpenGL display and
    // just passes the mode on.
    if (m_display != nullptr && mode != 0 && m_displayKind != KX_DISPLAY_KIND_OPENGL) {
        DropDisplay();
        ChooseDisplay();
        if (m_display != nullptr && m_video != nullptr) {
            m_display->SetFrameQueue(m_video);
        }
    }
    if (m_display != nullptr) {
        m_display->SetDisplayMode(mode);
        // A newly made display has not been started, so the current state is applied again.
        ApplyState();
    }
}

void KXProgramRenderer::ApplyState() {
    // Play starts only the display here; the sound starts in Render when its first block is ready.
    // Pause stops both.
    if (m_state == kPlay && m_video != nullptr && m_display != nullptr) {
        m_display->Start();
    } else if (m_state == kPause) {
        if (m_video != nullptr && m_display != nullptr) {
            m_display->Stop();
        }
        KXWMutexGuard guard(&m_lock);
        if (m_audio != nullptr && m_sound != nullptr) {
            m_sound->Stop();
        }
    }
}

void KXProgramRenderer::SetState(int32_t state) {
    m_state = state;
    // Other states are only recorded, and the next Render acts on them.
    if (state == kPlay || state == kPause) {
        ApplyState();
    }
}

void KXProgramRenderer::Render() {
    switch (m_state) {
        case kPlay:
        case kHidden: {
            KXPlayerFrameSlot* picture = m_video != nullptr ? m_video->FrontReady() : nullptr;
            if (picture != nullptr) {
                {
                    KXWMutexGuard guard(&m_lock);
                    m_renderState.shownVideoPts = picture->pts;
                    m_renderState.shownAbsoluteMs = picture->absoluteTime;
                    // Set once, for the first picture met in play with a display; hidden pictures
                    // do not count.
                    if (m_state == kPlay && m_display != nullptr &&
                        m_renderState.firstShownTick == -1) {
                        m_renderState.firstShownTick = static_cast<int64_t>(KXWGetTickCount());
                    }
                }
                if (m_state == kPlay && m_display != nullptr) {
                    m_lastRenderResult = m_display->Render(picture);
                }
                // Other kinds are finished with the slot, so it is released even when hidden or
                // without a display, and the queue keeps moving. The OpenGL display still needs
                // it.
                if (m_displayKind != KX_DISPLAY_KIND_OPENGL) {
                    m_video->PopFront();
                }
            } else if (m_lastRenderResult == 2 && m_display != nullptr) {
                // A last result of 2 asks for another pass without a new picture, repeated until
                // the display returns something else.
                m_lastRenderResult = m_display->Render(nullptr);
            }
            KXPlayerFrameSlot* sound = m_audio != nullptr ? m_audio->FrontReady() : nullptr;
            if (sound != nullptr) {
                // PlaysSound takes m_lock itself, so it is called before the guard below. Audible
                // blocks are left in the queue, which the sound output was given as its source.
                if (m_sound != nullptr && PlaysSound(sound)) {
                    KXWMutexGuard guard(&m_lock);
                    m_sound->Start();
                } else {
                    {
                        KXWMutexGuard guard(&m_lock);
                        // Without audible sound, the first discarded block marks the audio start,
                        // and popping keeps the queue from filling.
                        if (m_renderState.audioStartTick == -1) {
                            m_renderState.audioStartTick = static_cast<int64_t>(KXWGetTickCount());
                        }
                    }
                    m_audio->PopFront();
                }
            }
            break;
        }
        case kStopped: {
            KXWMutexGuard guard(&m_lock);
            if (m_audio != nullptr && m_sound != nullptr) {
                m_sound->Stop();
            }
            break;
        }
        case kStopping: {
            bool drained = true;
            {
                KXWMutexGuard guard(&m_lock);
                // Polled on each Render until the output reports that it has drained; having no
                // output counts as drained. The state then becomes kStopped, and the next Render
                // calls Stop.
                drained = m_sound == nullptr || m_sound->StopWhenDrained();
            }
            if (drained) {
                m_state = kStopped;
            }
            break;
        }
        default:
            break;
    }
}

bool KXProgramRenderer::PlaysSound(const KXPlayerFrameSlot* sound) {
    KXWMutexGuard guard(&m_lock);
    // The format goes in before the buffer check, so the answer applies to this block. m_sound
    // must not be null here.
    m_sound->SetFormat(sound->sampleRate, sound->channels, sound->bitsPerSample);
    const bool muted = !m_sound->HasBuffer();
    // Logs only on the change to muted, not for each block.
    if (muted && !m_soundMuted) {
        KXWLogPrint(kLogModule, 2, "no sound buffer, the program plays without sound\n");
    }
    m_soundMuted = muted;
    return !muted;
}

void KXProgramRenderer::ResetState() {
    KXWMutexGuard guard(&m_lock);
    std::memset(&m_renderState, 0xFF, sizeof(m_renderState));
}

int KXProgramRenderer::GetRenderState(KXPlayerRenderState* record) {
    if (record == nullptr) {
        return -1;
    }
    KXWMutexGuard guard(&m_lock);
    // With audible sound the output supplies the audio figures; when muted, the tick Render
    // recorded stays in place.
    if (m_sound != nullptr && !m_soundMuted) {
        m_renderState.audioStartTick = m_sound->GetStartTick();
        m_renderState.reserved = 0;
        const uint64_t now = KXWGetTickCount();
        // With a last refresh at 1000, a query at 1009 gets the stored values and one at 1010 asks
        // again.
        if (now - m_lastRefresh > kRefreshMs) {
            m_lastRefresh = now;
            m_renderState.playingAudioPts = m_sound->GetPlayingPts();
            m_renderState.audioQueuedMs = m_sound->GetQueuedMs();
        }
    }
    *record = m_renderState;
    return 0;
}

int KXProgramRenderer::IsIdle() {
    // Outside play and hidden, the queues do not count as work, whatever they hold.
    if (m_state != kPlay && m_state != kHidden) {
        return 1;
    }
    // Waiting audio is work only when Render has to discard it; an audible output has the queue as
    // its own source.
    if (m_audio != nullptr && (m_sound == nullptr || m_soundMuted) &&
        m_audio->FrontReady() != nullptr) {
        return 0;
    }
    // A picture the OpenGL widget draws stays in the queue until the widget takes it; the
    // widget's take wakes the render thread. Hidden, nothing takes it and nothing is drawn.
    const bool widgetHoldsFront = (m_displayKind == KX_DISPLAY_KIND_OPENGL && m_state == kHidden) ||
                                  (m_display != nullptr && m_display->AwaitsPaint());
    if (m_video != nullptr && !widgetHoldsFront && m_video->FrontReady() != nullptr) {
        return 0;
    }
    return 1;
}

int KXProgramRenderer::SetVolume(double volume) {
    KXWMutexGuard guard(&m_lock);
    // Returns -1 when there is no sound output, and the volume is not remembered for a later one.
    return m_sound != nullptr ? m_sound->SetVolume(volume) : -1;
}

int KXProgramRenderer::HandleOption(int32_t option, const uint8_t* data, int32_t length) {
    if (option == 7) {
        if (data == nullptr || length < 4) {
            return -1;
        }
        // The mode arrives as four big-endian bytes, so 00 00 00 06 becomes 6 after the swap on a
        // little-endian machine. Copying avoids an unaligned read.
        uint32_t mode = 0;
        std::memcpy(&mode, data, 4);
        SetDisplayMode(static_cast<int32_t>(__builtin_bswap32(mode)));
        return 0;
    }
    // Other options go to the display, and like the calls below they return -1 while there is
    // none.
    return m_display != nullptr ? m_display->HandleOption(option, data) : -1;
}

int KXProgramRenderer::HandleCommand(int32_t type, const uint8_t* data, int32_t size) {
    return m_display != nullptr ? m_display->HandleCommand(type, data, size) : -1;
}

int KXProgramRenderer::SetFishEyeInfo(const DisplayInfoFishEye* info) {
    return m_display != nullptr ? m_display->SetFishEyeInfo(info) : -1;
}

int KXProgramRenderer::SetAspect(int32_t mode, double ratio) {
    return m_display != nullptr ? m_display->SetAspect(mode, ratio) : -1;
}

int KXProgramRenderer::GetViewState(uint8_t* buffer, int32_t capacity, int32_t* length) {
    return m_display != nullptr ? m_display->GetViewState(buffer, capacity, length) : -1;
}
