#include "player/render/kxopengldisplay.h"

#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "player/engine/kxplayerframequeue.h"
#include "util/base/kxwlog.h"

namespace {

constexpr int kLogModule = 5;
// How often a wait for the GUI thread looks whether the owner is stopping.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

int32_t readI32BE(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return static_cast<int32_t>(__builtin_bswap32(value));
}

// The answer of a probe posted to the GUI thread; shared, so that a display that gave up does
// not leave the GUI thread writing into freed memory.
struct ProbeAnswer {
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    int support = 0;
};

// Holds the widget's frame lock for a scope.
class FrameLock {
public:
    explicit FrameLock(KXOpenGLWidgetInterface* widget) : widget_(widget) {
        if (widget_ != nullptr) {
            widget_->lockFrame();
        }
    }
    ~FrameLock() {
        if (widget_ != nullptr) {
            widget_->unlockFrame();
        }
    }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

private:
    KXOpenGLWidgetInterface* widget_;
};

}  // namespace

KXOpenGLDisplay::KXOpenGLDisplay() = default;

KXOpenGLDisplay::~KXOpenGLDisplay() {
    KXOpenGLDisplay::Detach();
}

int KXOpenGLDisplay::signalInitOpenGL2_0Support() {
    KXOpenGLWidgetInterface* surface = widget;
    if (QThread::currentThread() == widgetObject->thread()) {
        surface->InitOpenGL2_0Support();
        return surface->openGL2Support();
    }
    auto answer = std::make_shared<ProbeAnswer>();
    // The widget is the call's context: if it goes away first, the call is dropped.
    QMetaObject::invokeMethod(
        widgetObject,
        [answer, surface] {
            surface->InitOpenGL2_0Support();
            std::lock_guard<std::mutex> guard(answer->lock);
            answer->support = surface->openGL2Support();
            answer->answered = true;
            answer->done.notify_all();
        },
        Qt::QueuedConnection);
    // The GUI thread may be the one stopping this display's owner (destroying the player and
    // joining its threads): it then never runs the probe, so the wait ends with the stop.
    std::unique_lock<std::mutex> guard(answer->lock);
    while (!answer->answered) {
        if (IsOwnerStopping()) {
            KXWLogPrint(kLogModule, 2, "OpenGLDisplay::Attach given up: the player is stopping\n");
            return -1;
        }
        answer->done.wait_for(guard, kStopPoll);
    }
    return answer->support;
}

int KXOpenGLDisplay::Attach(void* handle) {
    window = handle;
    QWidget* found = QWidget::find(static_cast<WId>(reinterpret_cast<uintptr_t>(handle)));
    if (found == nullptr) {
        return -1;
    }
    auto* surface = dynamic_cast<KXOpenGLWidgetInterface*>(found);
    if (surface == nullptr) {
        return -1;
    }
    widget = surface;
    widgetObject = found;
    // The widget's process-wide answer when it has one; the GUI thread only has to be asked once.
    int support = surface->openGL2Support();
    if (support < 0) {
        support = signalInitOpenGL2_0Support();
    }
    if (support != 1) {
        widget = nullptr;
        widgetObject = nullptr;
        return -1;
    }
    QMetaObject::invokeMethod(
        found, [found] { found->setUpdatesEnabled(true); }, Qt::QueuedConnection);
    widget->setDelegate(this);
    updateConnected = true;
    return 0;
}

bool KXOpenGLDisplay::signalUpdate() {
    if (!updateConnected || widgetObject == nullptr) {
        return false;
    }
    QWidget* target = widgetObject;
    QMetaObject::invokeMethod(
        target, [target] { target->update(); }, Qt::QueuedConnection);
    return true;
}

int KXOpenGLDisplay::Render(KXPlayerFrameSlot* picture) {
    if (picture == nullptr) {
        signalUpdate();
        return 0;
    }
    if (!paintPending.exchange(true, std::memory_order_acq_rel) && !signalUpdate()) {
        paintPending.store(false, std::memory_order_release);
    }
    return 0;
}

int KXOpenGLDisplay::Start() {
    FrameLock guard(widget);
    deliveryEnabled.store(1);
    return 0;
}

int KXOpenGLDisplay::Stop() {
    FrameLock guard(widget);
    deliveryEnabled.store(0);
    return 0;
}

int KXOpenGLDisplay::Detach() {
    if (widget != nullptr) {
        // The cruise turns the view on every paint: it stops before the pictures go.
        widget->stopCruise();
        widget->setDelegate(nullptr);
    }
    // The widget repaints without a delegate and frees its program.
    signalUpdate();
    paintPending.store(false, std::memory_order_release);
    updateConnected = false;
    widget = nullptr;
    widgetObject = nullptr;
    return 0;
}

int KXOpenGLDisplay::Relayout() {
    return 0;
}

int KXOpenGLDisplay::SetDisplayMode(int32_t mode) {
    if (widget == nullptr) {
        return -1;
    }
    widget->setDisplayMode(mode);
    signalUpdate();
    return 0;
}

int KXOpenGLDisplay::SetFrameQueue(KXPlayerFrameQueue* queue) {
    FrameLock guard(widget);
    frameQueue = queue;
    return 0;
}

int KXOpenGLDisplay::HandleCommand(int32_t type, const uint8_t* data, int32_t size) {
    if (widget != nullptr && data != nullptr) {
        if (type == KX_DISPLAY_COMMAND_MOUSE && size >= 16) {
            widget->singleTouch(readI32BE(data), readI32BE(data + 4), readI32BE(data + 8),
                                readI32BE(data + 12));
        } else if (type == KX_DISPLAY_COMMAND_ZOOM_AT && size >= 12) {
            widget->zoomStep(readI32BE(data), readI32BE(data + 4), readI32BE(data + 8));
        }
    }
    signalUpdate();
    return 0;
}

int KXOpenGLDisplay::HandleOption(int32_t type, const uint8_t* data) {
    if (widget != nullptr && data != nullptr) {
        widget->handleDisplayCommand(type, reinterpret_cast<const char*>(data));
        signalUpdate();
    }
    return 0;
}

int KXOpenGLDisplay::SetFishEyeInfo(const DisplayInfoFishEye* info) {
    if (widget == nullptr) {
        return -1;
    }
    widget->setWinPlaneProjMode(info);
    return 0;
}

int KXOpenGLDisplay::GetViewState(uint8_t* buffer, int32_t capacity, int32_t* length) {
    if (widget != nullptr && buffer != nullptr && length != nullptr) {
        widget->getViewState(reinterpret_cast<char*>(buffer), capacity, length);
    }
    return 0;
}

KXPlayerFrameSlot* KXOpenGLDisplay::currentFrame() {
    // A paint has begun: a picture that comes after this look needs a repaint of its own.
    paintPending.store(false, std::memory_order_release);
    if (frameQueue == nullptr || !deliveryEnabled.load()) {
        return nullptr;
    }
    return frameQueue->FrontReady();
}

void KXOpenGLDisplay::releaseFrame() {
    if (frameQueue != nullptr) {
        frameQueue->PopFront();
        // The renderer waits for this: the next picture may be due already.
        frameQueue->SignalConsumer();
    }
}
